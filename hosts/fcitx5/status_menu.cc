#include "hosts/fcitx5/status_menu.h"

#include <fcitx/userinterfacemanager.h>

namespace sorim::fcitx5 {

using Kind = platform::MenuItem::Kind;

namespace {

// Fcitx5's panels read an action as "name:short:icon:long" fields: a ':' of ours would split them.
std::string withoutFieldMarks(std::string text) {
  for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at)) {
    text.replace(at, 1, " ·");
  }
  return text;
}

// The one top-level entry: the input mode as an icon and a short label, the menu beneath it.
class ModeAction : public fcitx::Action {
 public:
  explicit ModeAction(ModeView mode) : mode_(std::move(mode)) {}
  std::string shortText(fcitx::InputContext*) const override { return mode_.label; }
  std::string icon(fcitx::InputContext*) const override { return mode_.icon; }
  std::string longText(fcitx::InputContext*) const override { return "sorim · " + mode_.name; }

 private:
  ModeView mode_;
};

// A section: its title, and the items under it in a menu.
class SectionAction : public fcitx::Action {
 public:
  explicit SectionAction(std::string title) : title_(std::move(title)) {}
  std::string shortText(fcitx::InputContext*) const override { return withoutFieldMarks(title_); }
  std::string icon(fcitx::InputContext*) const override { return {}; }

 private:
  std::string title_;
};

}  // namespace

ModeView modeOf(const std::vector<platform::MenuItem>& items) {
  for (const auto& item : items) {
    if (!item.checked) continue;
    if (item.tag == kKoreanModeTag) return {"가", "한글 고정", "sorim-mode-korean"};
    if (item.tag == kEnglishModeTag) return {"A", "영어 고정", "sorim-mode-english"};
  }
  return {"가/A", "자동", "sorim-mode-automatic"};
}

MenuAction::MenuAction(platform::MenuItem item,
                       std::function<void(fcitx::InputContext*, int)> activated)
    : item_(std::move(item)), activated_(std::move(activated)) {}

std::string MenuAction::icon(fcitx::InputContext*) const {
  const bool toggles = item_.kind == Kind::radio || item_.kind == Kind::check;
  return toggles && item_.checked ? kCheckedIcon : "";
}

std::string MenuAction::shortText(fcitx::InputContext*) const {
  // The leading spaces indent items under a header in a flat menu; a sub-menu indents itself.
  // Fcitx5 5.0 has no disabled state: the panel and the tray both draw the label, so it says so.
  const auto first = item_.title.find_first_not_of(' ');
  std::string text = first == std::string::npos ? item_.title : item_.title.substr(first);
  if (!item_.enabled) text += " (사용할 수 없음)";
  return withoutFieldMarks(std::move(text));
}

std::string MenuAction::longText(fcitx::InputContext* ic) const { return shortText(ic); }

void MenuAction::activate(fcitx::InputContext* ic) {
  // An empty callback is tested too, since calling an empty std::function throws.
  if (item_.enabled && activated_) activated_(ic, item_.tag);
}

StatusMenu::StatusMenu(fcitx::UserInterfaceManager& ui,
                       const std::vector<platform::MenuItem>& items,
                       std::function<void(fcitx::InputContext*, int)> activated)
    : ui_(ui), items_(items) {
  menus_.push_back(std::make_unique<fcitx::Menu>());
  fcitx::Menu* root = menus_.back().get();
  auto mode_action = std::make_unique<ModeAction>(modeOf(items_));
  ui.registerAction("sorim-mode", mode_action.get());
  mode_action->setMenu(root);
  topLevel_.push_back(mode_action.get());
  actions_.push_back(std::move(mode_action));

  fcitx::Menu* section = nullptr;
  int sections = 0;
  auto add = [&](std::unique_ptr<fcitx::Action> action, const std::string& name) {
    ui.registerAction(name, action.get());
    fcitx::Action* raw = action.get();
    actions_.push_back(std::move(action));
    (section != nullptr ? section : root)->addAction(raw);
    return raw;
  };
  for (const auto& item : items_) {
    switch (item.kind) {
      case Kind::header: {
        section = nullptr;
        fcitx::Action* header = add(std::make_unique<SectionAction>(item.title),
                                    "sorim-section-" + std::to_string(sections++));
        menus_.push_back(std::make_unique<fcitx::Menu>());
        header->setMenu(menus_.back().get());
        section = menus_.back().get();
        break;
      }
      case Kind::separator:
        // Fcitx5 5.0's panel and tray draw an addon's separator as a blank entry: the sections'
        // own sub-menus keep the groups apart instead.
        section = nullptr;
        break;
      default:
        add(std::make_unique<MenuAction>(item, activated), "sorim-item-" + std::to_string(item.tag));
        break;
    }
  }
}

StatusMenu::~StatusMenu() {
  // Sub-menus before the actions that show them; each action leaves the manager as it goes.
  for (auto& action : actions_) {
    // Detached while the menus still exist, so no action points to a destroyed one.
    action->setMenu(nullptr);
    ui_.unregisterAction(action.get());
  }
  menus_.clear();
  actions_.clear();
}

}  // namespace sorim::fcitx5
