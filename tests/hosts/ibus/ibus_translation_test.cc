// What the IBus adapter translates without a daemon: key events, client names, caret lines and
// the menu's property list.
#include <gtest/gtest.h>
#include <ibus.h>

#include "hosts/ibus/ibus_input_client.h"
#include "hosts/ibus/key_translation.h"
#include "hosts/ibus/property_menu.h"

namespace sorim::ibus {
namespace {

using platform::KeyEvent;
using platform::KeyCode;
using Flag = platform::Modifiers;

// A press keeps the key's own text beside its modifiers: Control with z still gives "z", not a
// control character. Return and keypad Enter share "\r" but differ in key code, so the code is
// what tells them apart.
TEST(KeyTranslationTest, KeyPresses) {
  struct Row {
    uint32_t keysym;
    uint32_t state;
    KeyCode code;
    Flag flags;
    std::string characters;
  };
  // Super comes with two mask bits set and must still give the one super flag. Left and F1 have no
  // text of their own and get private-use code points, while AudioMute still counts as an event,
  // with empty characters.
  const Row rows[] = {
      {IBUS_KEY_a, 0, KeyCode::other, Flag::none, "a"},
      {IBUS_KEY_A, IBUS_SHIFT_MASK, KeyCode::other, Flag::shift, "A"},
      {IBUS_KEY_z, IBUS_CONTROL_MASK, KeyCode::z, Flag::control, "z"},
      {IBUS_KEY_Return, 0, KeyCode::returnKey, Flag::none, "\r"},
      {IBUS_KEY_KP_Enter, 0, KeyCode::keypadEnter, Flag::none, "\r"},
      {IBUS_KEY_Tab, 0, KeyCode::tab, Flag::none, "\t"},
      {IBUS_KEY_space, IBUS_SHIFT_MASK, KeyCode::space, Flag::shift, " "},
      {IBUS_KEY_BackSpace, 0, KeyCode::backspace, Flag::none, "\x7f"},
      {IBUS_KEY_Escape, 0, KeyCode::escape, Flag::none, "\x1b"},
      {IBUS_KEY_1, IBUS_MOD1_MASK, KeyCode::other, Flag::alt, "1"},
      {IBUS_KEY_c, IBUS_SUPER_MASK | IBUS_MOD4_MASK, KeyCode::other, Flag::super, "c"},
      {IBUS_KEY_Left, 0, KeyCode::other, Flag::none, "\uF702"},
      {IBUS_KEY_F1, 0, KeyCode::other, Flag::none, "\uF704"},
      {IBUS_KEY_Hangul_A, 0, KeyCode::other, Flag::none, "ㅏ"},
      {IBUS_KEY_AudioMute, 0, KeyCode::other, Flag::none, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(ibus_keyval_name(row.keysym));
    const auto event = translateKeyEvent(row.keysym, row.state);
    // An assertion, since the lines below dereference the optional; a failure here ends the test
    // and leaves the later rows unchecked.
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, platform::EventType::keyDown);
    EXPECT_EQ(event->keyCode, row.code);
    EXPECT_EQ(event->modifierFlags, row.flags);
    EXPECT_EQ(event->characters, row.characters);
  }
}

// The release bit turns keysyms that give keyDown in the test above into no event at all. Modifier
// keys differ: their releases are reported, as the next test shows.
TEST(KeyTranslationTest, ReleasesOfOrdinaryKeysAreNotEvents) {
  EXPECT_FALSE(translateKeyEvent(IBUS_KEY_a, IBUS_RELEASE_MASK));
  EXPECT_FALSE(translateKeyEvent(IBUS_KEY_Return, IBUS_RELEASE_MASK));
}

// The state mask describes the modifiers before the key acts, so the translation has to add or
// drop the key's own flag. Pressing Shift_L with state 0 gives shift; releasing it with the shift
// bit still set gives none.
TEST(KeyTranslationTest, ModifiersChangeFlags) {
  struct Row {
    uint32_t keysym;
    uint32_t state;
    KeyCode code;
    Flag flags;
  };
  // Right Alt, ISO_Level3_Shift and Hangul map to toggle while left Alt stays alt, and the MOD1
  // bit on the release of right Alt must not come out as alt. Control_R pressed with Shift held
  // gives both flags, so modifiers already down are kept.
  const Row rows[] = {
      {IBUS_KEY_Alt_R, 0, KeyCode::toggle, Flag::toggle},
      {IBUS_KEY_Alt_R, IBUS_MOD1_MASK | IBUS_RELEASE_MASK, KeyCode::toggle, Flag::none},
      {IBUS_KEY_ISO_Level3_Shift, 0, KeyCode::toggle, Flag::toggle},
      {IBUS_KEY_Hangul, 0, KeyCode::toggle, Flag::toggle},
      {IBUS_KEY_Hangul, IBUS_RELEASE_MASK, KeyCode::toggle, Flag::none},
      {IBUS_KEY_Shift_L, 0, KeyCode::other, Flag::shift},
      {IBUS_KEY_Shift_L, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK, KeyCode::other, Flag::none},
      {IBUS_KEY_Control_R, IBUS_SHIFT_MASK, KeyCode::rightControl, Flag::shift | Flag::control},
      {IBUS_KEY_Alt_L, 0, KeyCode::other, Flag::alt},
      {IBUS_KEY_Super_L, 0, KeyCode::other, Flag::super},
  };
  for (const auto& row : rows) {
    // The state is part of the trace because one keysym can have both a press row and a release
    // row.
    SCOPED_TRACE(std::string(ibus_keyval_name(row.keysym)) + " state " + std::to_string(row.state));
    const auto event = translateKeyEvent(row.keysym, row.state);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, platform::EventType::flagsChanged);
    EXPECT_EQ(event->keyCode, row.code);
    EXPECT_EQ(event->modifierFlags, row.flags);
  }
}

// The program is the part after the colon: "gtk3-im:gedit" gives "gedit". A parenthesised number
// in its place, a name without a colon and an empty name give no value rather than an empty
// string.
TEST(IBusInputClientTest, ProgramFromClientName) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"gtk3-im:gedit", "gedit"},   {"gtk4-im:org.gnome.TextEditor", "org.gnome.TextEditor"},
      {"gtk-im:(1234)", std::nullopt}, {"gtk-im", std::nullopt},
      {"xim", std::nullopt},        {"QIBusInputContext", std::nullopt},
      {"", std::nullopt},           {"fake", std::nullopt},
  };
  for (const auto& [name, program] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(IBusInputClient::programFromClientName(name), program);
  }
}

TEST(IBusInputClientTest, CaretLineOfCursorArea) {
  // GTK 4's window report: a window at (100, 200), 400 tall, the caret 32 pixels into its field.
  const platform::Rect gtk4Window{132, 232, 50, 400};
  // The x stays 132, while the top goes from 232 back to the window's own 200, the height of 400
  // gives way to one line, and the width becomes 0.
  const platform::Rect gtk4Line{132, 200, 0, kGtk4LineHeight};
  struct Row {
    const char* client;
    platform::Rect area;
    bool gtk4ReportsWindow;
    platform::Rect line;
  };
  // The area is replaced when the client is a GTK 4 one, the flag is set and the area has the size
  // of a window. The "(1234)" row shows that no program name is needed, and an area 50 wide but 18
  // tall is left alone, so width by itself does not decide.
  const Row rows[] = {
      {"gtk4-im:org.gnome.TextEditor", gtk4Window, true, gtk4Line},
      {"gtk4-im:(1234)", gtk4Window, true, gtk4Line},
      // A GTK 4 module that reports the caret itself, and other clients, are taken as they are.
      {"gtk4-im:app", gtk4Window, false, gtk4Window},
      {"gtk4-im:app", {141, 241, 0, 32}, true, {141, 241, 0, 32}},
      {"gtk4-im:app", {141, 241, 50, 18}, true, {141, 241, 50, 18}},
      {"gtk3-im:gedit", gtk4Window, true, gtk4Window},
      {"QIBusInputContext", {54, 75, 10, 15}, true, {54, 75, 10, 15}},
      {"", gtk4Window, true, gtk4Window},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.client);
    EXPECT_EQ(caretLineOfCursorArea(row.area, row.client, row.gtk4ReportsWindow), row.line);
  }
}

// Seven flat items become five top-level properties: the header turns into a menu that takes in
// the two radio items after it, and the separator ends that section. The indented check item stays
// at the top level, because indentation alone does not put it in a menu.
TEST(PropertyMenuTest, SectionsBecomeSubMenus) {
  using Kind = platform::MenuItem::Kind;
  // After the label come the tag, the checked mark and whether the item is enabled, as the
  // expectations below read them back.
  const std::vector<platform::MenuItem> items = {
      {Kind::header, "입력 모드", 0, false, true},
      {Kind::radio, "    자동", 30, true, true},
      {Kind::radio, "    한글 고정", 31, false, true},
      {Kind::separator, "", 0, false, true},
      {Kind::check, "맞춤법 교정", 1, false, true},
      {Kind::check, "    Tab에서 교정", 3, true, false},
      {Kind::action, "문제 보내기…", 90, false, true},
  };
  IBusPropList* list = buildPropertyList(items);
  // IBus objects start with a floating reference; sinking it makes the list this test's own, which
  // the unref further down balances. The properties fetched from it are borrowed and need no
  // unref.
  g_object_ref_sink(list);
  IBusProperty* section = ibus_prop_list_get(list, 0);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(ibus_property_get_prop_type(section), PROP_TYPE_MENU);
  EXPECT_STREQ(ibus_text_get_text(ibus_property_get_label(section)), "입력 모드");
  IBusProperty* automatic = ibus_prop_list_get(ibus_property_get_sub_props(section), 0);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(ibus_property_get_prop_type(automatic), PROP_TYPE_RADIO);
  EXPECT_EQ(ibus_property_get_state(automatic), PROP_STATE_CHECKED);
  EXPECT_STREQ(ibus_text_get_text(ibus_property_get_label(automatic)), "    자동");
  // The key alone is enough to get the tag back, without a look at the list.
  EXPECT_EQ(tagOfPropertyKey(ibus_property_get_key(automatic)), 30);

  EXPECT_EQ(ibus_property_get_prop_type(ibus_prop_list_get(list, 1)), PROP_TYPE_SEPARATOR);
  IBusProperty* spelling = ibus_prop_list_get(list, 2);
  EXPECT_EQ(ibus_property_get_prop_type(spelling), PROP_TYPE_TOGGLE);
  EXPECT_EQ(ibus_property_get_state(spelling), PROP_STATE_UNCHECKED);
  IBusProperty* onTab = ibus_prop_list_get(list, 3);
  EXPECT_EQ(ibus_property_get_state(onTab), PROP_STATE_CHECKED);  // greyed, mark kept
  EXPECT_FALSE(ibus_property_get_sensitive(onTab));
  EXPECT_EQ(ibus_property_get_prop_type(ibus_prop_list_get(list, 4)), PROP_TYPE_NORMAL);
  // Null past the end shows that the list holds five entries and no more.
  EXPECT_EQ(ibus_prop_list_get(list, 5), nullptr);
  g_object_unref(list);

  // A section's key yields no tag, so its index 0 is not mistaken for an item's; a tail that is no
  // number is refused as well.
  EXPECT_EQ(tagOfPropertyKey("sorim.section.0"), std::nullopt);
  EXPECT_EQ(tagOfPropertyKey("sorim.item.x"), std::nullopt);
  EXPECT_EQ(tagOfPropertyKey(propertyKey(92)), 92);
}

}  // namespace
}  // namespace sorim::ibus
