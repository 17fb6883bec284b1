// The input menu as Fcitx5 status-area actions, as a native engine shows it: one top-level action
// "sorim-mode" whose icon and short label tell the input mode ("가/A", "가", "A"), with the menu
// beneath it; the input method's own entry shows the same mode (modeOf()). In that menu each
// section header becomes an action with a sub-menu holding the items up to the next separator or
// header; items outside sections stand between them. Fcitx5 5.0's panels draw neither an action's
// checked state (KDE's panel) nor a check item as anything but a radio item (the tray), nor a
// disabled state, and they draw an addon's separator as a blank entry; both draw an action's icon
// and label. So an item that is on or chosen shows the icon "sorim-checked" (a check mark), a
// disabled item says "(사용할 수 없음)" in its label and does nothing, and the sub-menus stand
// for the separators. A ':' in a label becomes " ·", as panels split an action's fields at ':'.
// Every action is registered with the user-interface manager under "sorim-item-<tag>" (headers
// "sorim-section-<n>"), so panels and D-Bus can activate it.
// Example: header "입력 모드" + radio "    자동" (tag 30, chosen) -> "sorim-mode" >
// "sorim-section-0" with "sorim-item-30" in its menu, showing the icon "sorim-checked".
#pragma once

#include <fcitx/action.h>
#include <fcitx/menu.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/input_host.h"

namespace fcitx {
class InputContext;
class UserInterfaceManager;
}  // namespace fcitx

namespace sorim::fcitx5 {

// The mode items' tags: the checked one names the mode.
inline constexpr int kKoreanModeTag = 31;
inline constexpr int kEnglishModeTag = 32;

// The input mode the menu's checked mode item names, as the panels show it.
struct ModeView {
  std::string label;  // "가/A", "가", "A"
  std::string name;   // "자동", "한글 고정", "영어 고정"
  std::string icon;   // "sorim-mode-automatic", "sorim-mode-korean", "sorim-mode-english"
};
ModeView modeOf(const std::vector<platform::MenuItem>& items);

// The icon of an item that is on or chosen.
inline constexpr const char* kCheckedIcon = "sorim-checked";

class MenuAction : public fcitx::Action {
 public:
  MenuAction(platform::MenuItem item, std::function<void(fcitx::InputContext*, int)> activated);
  std::string shortText(fcitx::InputContext*) const override;
  std::string icon(fcitx::InputContext*) const override;
  std::string longText(fcitx::InputContext*) const override;
  void activate(fcitx::InputContext* ic) override;
  const platform::MenuItem& item() const { return item_; }

 private:
  platform::MenuItem item_;
  std::function<void(fcitx::InputContext*, int)> activated_;
};

// One built menu: its actions and sub-menus, registered while it lives (names are unique, so
// one menu lives at a time).
class StatusMenu {
 public:
  // activated(ic, tag) runs for an enabled item's activation.
  StatusMenu(fcitx::UserInterfaceManager& ui, const std::vector<platform::MenuItem>& items,
             std::function<void(fcitx::InputContext*, int)> activated);
  ~StatusMenu();
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  const std::vector<platform::MenuItem>& items() const { return items_; }
  // The actions of the top level, in order: the mode action alone.
  const std::vector<fcitx::Action*>& topLevel() const { return topLevel_; }

 private:
  fcitx::UserInterfaceManager& ui_;
  std::vector<platform::MenuItem> items_;
  std::vector<std::unique_ptr<fcitx::Action>> actions_;
  std::vector<std::unique_ptr<fcitx::Menu>> menus_;
  std::vector<fcitx::Action*> topLevel_;
};

}  // namespace sorim::fcitx5
