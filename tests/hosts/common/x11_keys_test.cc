// X11 key events into the controller's vocabulary: the toggle key's own flag whatever the layout
// makes of it, modifier presses and releases, special keys, keys that type nothing.
#include <gtest/gtest.h>

#include "hosts/common/x11_keys.h"

namespace sorim::host {
namespace {

using platform::EventType;
using platform::KeyCode;
using platform::Modifiers;

// The text lookup handed to the translator: 0x61 gives "a", and a keysym from 0x80 up gives
// nothing. The "\r" expected for keypad Enter (0xff8d) therefore has to come from the translator
// itself.
std::string ascii(uint32_t keysym) { return keysym < 0x80 ? std::string(1, char(keysym)) : ""; }

TEST(X11Keys, TranslatesPressesAndReleases) {
  const struct {
    const char* what;
    uint32_t keysym;
    // The modifiers held before the event, as X11 reports them. A press of Right Control thus
    // comes with 0 and its release with kControl, the reverse of the flags expected afterwards.
    uint32_t state;
    bool release;
    // A modifier gives flagsChanged on press and release alike; Hanja types nothing either but is
    // still a keyDown.
    EventType type;
    // Tells apart keys that share a flag: both Control keys set Modifiers::control, but only the
    // right one has its own code.
    KeyCode code;
    // The modifiers in force after the event. When Right Alt goes up with kMod1 and kShift held,
    // only shift is left: the layout's Alt bit must not survive as alt or toggle.
    Modifiers flags;
    std::string characters;
  } cases[] = {
      {"Shift+a", 0x61, X11State::kShift, false, EventType::keyDown, KeyCode::other,
       Modifiers::shift, "a"},
      {"Control+z", 0x7a, X11State::kControl, false, EventType::keyDown, KeyCode::z,
       Modifiers::control, "z"},
      {"Right Alt down", 0xffea, 0, false, EventType::flagsChanged, KeyCode::toggle,
       Modifiers::toggle, ""},
      {"Right Alt up, Alt held by the layout", 0xffea, X11State::kMod1 | X11State::kShift, true,
       EventType::flagsChanged, KeyCode::toggle, Modifiers::shift, ""},
      {"AltGr down", 0xfe03, 0, false, EventType::flagsChanged, KeyCode::toggle,
       Modifiers::toggle, ""},
      {"Hangul up", 0xff31, 0, true, EventType::flagsChanged, KeyCode::toggle, Modifiers::none,
       ""},
      {"left Alt down", 0xffe9, 0, false, EventType::flagsChanged, KeyCode::other,
       Modifiers::alt, ""},
      {"Super held", 0x61, X11State::kSuper, false, EventType::keyDown, KeyCode::other,
       Modifiers::super, "a"},
      {"keypad Enter", 0xff8d, 0, false, EventType::keyDown, KeyCode::keypadEnter,
       Modifiers::none, "\r"},
      {"Left arrow", 0xff51, 0, false, EventType::keyDown, KeyCode::other, Modifiers::none,
       "\xEF\x9C\x82"},
      {"F2", 0xffbf, 0, false, EventType::keyDown, KeyCode::other, Modifiers::none,
       "\xEF\x9C\x85"},
      {"Hanja", 0xff34, 0, false, EventType::keyDown, KeyCode::hanja, Modifiers::none, ""},
      {"Right Control down", 0xffe4, 0, false, EventType::flagsChanged, KeyCode::rightControl,
       Modifiers::control, ""},
      {"Right Control up", 0xffe4, X11State::kControl, true, EventType::flagsChanged,
       KeyCode::rightControl, Modifiers::none, ""},
      {"left Control down", 0xffe3, 0, false, EventType::flagsChanged, KeyCode::other,
       Modifiers::control, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto event = translateX11Key(c.keysym, c.state, c.release, ascii);
    // Each row must yield an event, and an empty optional may not be dereferenced below, so this
    // ends the test instead of carrying on.
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, c.type);
    EXPECT_EQ(event->keyCode, c.code);
    EXPECT_EQ(event->modifierFlags, c.flags);
    EXPECT_EQ(event->characters, c.characters);
  }
  // The release of a key that is no modifier is never the controller's.
  EXPECT_FALSE(translateX11Key(0x61, 0, true, ascii).has_value());
}

}  // namespace
}  // namespace sorim::host
