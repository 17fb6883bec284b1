/*
 * Switches the typing mode from two inputs that share toggle: a Shift+Space key event, and the
 * toggle key's press and release seen as modifier changes. The press arms flags in the session,
 * and the release acts on them.
 */
#include "app/input/mode_toggle.h"

#include "app/input/mode_hud.h"

namespace sorim {
namespace {

using platform::KeyCode;
using platform::Modifiers;

constexpr double kToggleSeconds = 0.9;

std::string modeText(InputMode mode) {
  switch (mode) {
    case InputMode::automatic:
      return "가/A 자동";
    case InputMode::korean:
      return "가 한글 고정";
    case InputMode::english:
      return "A 영어 고정";
  }
  return "";
}

}  // namespace

Handled ModeToggle::processKey(const platform::KeyEvent& event, platform::InputClient& client,
                               const KeyContext& key) {
  if (event.keyCode != KeyCode::space || !hasAny(event.modifierFlags, Modifiers::shift) ||
      key.settings.toggleKey() != ToggleKey::shiftSpace) {
    return Handled::noop;
  }
  toggle(client);
  return Handled::accepted;
}

Handled ModeToggle::processFlags(const platform::KeyEvent& event, platform::InputClient& client) {
  if (event.keyCode != KeyCode::toggle) return Handled::rejected;
  if (hasAny(event.modifierFlags, Modifiers::toggle)) {
    session_.toggleKeyDown = true;
    session_.keyPressedDuringToggle = false;
    return Handled::rejected;
  }
  // The toggle waits for the release because only then is it known that no key came between.
  // Requiring toggleKeyDown ignores a release whose press was not seen here.
  if (session_.toggleKeyDown && !session_.keyPressedDuringToggle &&
      Settings(context_.defaults).toggleKey() == ToggleKey::rightCommand) {
    toggle(client);
  }
  session_.toggleKeyDown = false;
  return Handled::rejected;
}

void ModeToggle::toggle(platform::InputClient& client) {
  TypingSession& typing = session_.buffer.session();
  InputMode mode = InputMode::automatic;
  if (typing.mode() == InputMode::automatic) {
    mode = typing.language() == Intent::korean ? InputMode::english : InputMode::korean;
  }
  // The mode is set before updateMarked so that the word being composed is redrawn under it; an
  // empty buffer has nothing to redraw.
  typing.setMode(mode);
  if (!session_.buffer.isEmpty()) session_.updateMarked(client);
  context_.hud.show(modeText(mode), client, kToggleSeconds);
}

}  // namespace sorim
