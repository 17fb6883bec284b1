/*
 * Turns a flat list of menu items into registered Fcitx5 actions in one pass. The constructor
 * keeps one piece of running state, the sub-menu now open: a header opens one, and a separator or
 * the next header closes it, so an item's place depends on what came before it. Activation goes
 * from the action to the callback given to the constructor, with the item's tag. The destructor
 * undoes the registrations.
 */
#include "hosts/fcitx5/status_menu.h"

#include <fcitx/userinterfacemanager.h>

namespace sorim::fcitx5 {

using Kind = platform::MenuItem::Kind;

namespace {

// A separator inside a sub-menu or between top-level entries.
class SeparatorAction : public fcitx::Action {
 public:
  SeparatorAction() { setSeparator(true); }
  std::string shortText(fcitx::InputContext*) const override { return {}; }
  std::string icon(fcitx::InputContext*) const override { return {}; }
};

// A section: its title, and the items under it in a menu.
class SectionAction : public fcitx::Action {
 public:
  explicit SectionAction(std::string title) : title_(std::move(title)) {}
  std::string shortText(fcitx::InputContext*) const override { return title_; }
  std::string icon(fcitx::InputContext*) const override { return {}; }

 private:
  std::string title_;
};

}  // namespace

MenuAction::MenuAction(platform::MenuItem item,
                       std::function<void(fcitx::InputContext*, int)> activated)
    : item_(std::move(item)), activated_(std::move(activated)) {
  setCheckable(item_.kind == Kind::radio || item_.kind == Kind::check);
}

std::string MenuAction::shortText(fcitx::InputContext*) const {
  // The leading spaces indent items under a header in a flat menu; a sub-menu indents itself.
  const auto first = item_.title.find_first_not_of(' ');
  // A title made only of spaces is returned whole. Example: "    자동" gives "자동".
  return first == std::string::npos ? item_.title : item_.title.substr(first);
}

std::string MenuAction::longText(fcitx::InputContext*) const {
  return item_.enabled ? item_.title : item_.title + " (사용할 수 없음)";
}

void MenuAction::activate(fcitx::InputContext* ic) {
  // An empty callback is tested too, since calling an empty std::function throws.
  if (item_.enabled && activated_) activated_(ic, item_.tag);
}

StatusMenu::StatusMenu(fcitx::UserInterfaceManager& ui,
                       const std::vector<platform::MenuItem>& items,
                       std::function<void(fcitx::InputContext*, int)> activated)
    : ui_(ui), items_(items) {
  fcitx::Menu* section = nullptr;
  int sections = 0;
  int separators = 0;
  // Registers an action, takes ownership, then lists it in the open section or at the top level.
  // The raw pointers stay valid when actions_ grows, because only the unique_ptrs move.
  auto add = [&](std::unique_ptr<fcitx::Action> action, const std::string& name) {
    ui.registerAction(name, action.get());
    fcitx::Action* raw = action.get();
    actions_.push_back(std::move(action));
    if (section != nullptr) {
      section->addAction(raw);
    } else {
      topLevel_.push_back(raw);
    }
    return raw;
  };
  for (const auto& item : items_) {
    switch (item.kind) {
      case Kind::header: {
        // Closed before add(), or the new header would land inside the previous section's menu.
        // Example: header, radio 30, separator, action 7 gives a top level of section-0,
        // separator-0 and item-7, with item-30 only in the sub-menu.
        section = nullptr;
        fcitx::Action* header = add(std::make_unique<SectionAction>(item.title),
                                    "sorim-section-" + std::to_string(sections++));
        menus_.push_back(std::make_unique<fcitx::Menu>());
        header->setMenu(menus_.back().get());
        section = menus_.back().get();
        break;
      }
      case Kind::separator:
        section = nullptr;
        add(std::make_unique<SeparatorAction>(),
            "sorim-separator-" + std::to_string(separators++));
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
