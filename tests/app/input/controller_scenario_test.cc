// Controller scenario files: a user's session in keys and modifiers, with the marked text, the
// document, the indicator and the settings checked after each step. One behaviour per file under
// tests/scenarios/controller/; a failure names the file and line.
//
//   type dkssud gksrnr         letters, one key each; a space presses Space, other characters
//                              are keys that produce them
//   key NAME                   space shift+space tab return enter delete escape left ctrl+z
//                              cmd+c rcmd (press and release) rcmd-down rcmd-up, or char X
//   app ID | app none          the client's application identifier, then activation
//   activate                   activation without changing the application
//   setting KEY VALUE          true/false, an integer, a quoted string (\n, \t) or a list
//                              ["a","b"]; `setting KEY remove`
//   caret none | caret X Y     the client's caret rectangle (none: it cannot tell)
//   selection off              the client cannot report its selection or text
//   provider "TEXT" [DELAY]    the provider's next answers (DELAY seconds late); provider echo;
//                              provider error STATUS
//   keys none                  the Claude key is deleted: no engine is usable
//   advance SECONDS            virtual time on the main queue
//   wait answer                wait (real time) for a background answer to reach the main queue
//   menu TAG                   choose a menu item
//   justUpdated VERSION        the updater installed VERSION
//   dictionary "w1,w2"         writes the dictionary file with these words
//   dictionary broken          writes a dictionary file that is not UTF-8
//   expect consumed true|false             the last key
//   expect marked "..."  expect document "..."  expect screen "..."
//   expect hud "..." | expect hud hidden   expect hud at X Y
//   expect setting KEY VALUE               as `setting`, or `absent`
//   expect mode auto|korean|english
//   expect dictionary "w1,w2"              the words in the file (or missing, unreadable)
//   expect menu TAG checked|unchecked|enabled|disabled|absent   expect menu TAG "title"
//   expect errors "engine/model/problem;..."   expect samples N   expect requests N
//   expect opened "ai,report,about"        windows the menu opened
//   expect log "substring"
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/input/user_words.h"
#include "engine/langid/engine.h"
#include "engine/util/utf8.h"
#include "tests/app/input/controller_harness.h"
#include "tests/scenario_files.h"

namespace sorim {
namespace {

using platform::KeyEvent;
using testing::quotedValue;
using platform::KeyCode;
using platform::Modifiers;

std::vector<std::string> splitList(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator)) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

KeyEvent keyDown(KeyCode code, std::string characters, Modifiers flags = Modifiers::none) {
  return {platform::EventType::keyDown, code, flags, std::move(characters)};
}

std::optional<KeyEvent> keyForCharacter(char32_t c) {
  if (c == ' ') return keyDown(KeyCode::space, " ");
  const std::string text = utf8::encode(c);
  if (c == 'z') return keyDown(KeyCode::z, text);
  if (c == 'Z') return keyDown(KeyCode::z, text, Modifiers::shift);
  if (c >= 'A' && c <= 'Z') return keyDown(KeyCode::other, text, Modifiers::shift);
  return keyDown(KeyCode::other, text);
}

// The events of a named key.
std::optional<std::vector<KeyEvent>> namedKey(const std::string& name, const std::string& rest) {
  using V = std::vector<KeyEvent>;
  const KeyEvent rightDown{platform::EventType::flagsChanged, KeyCode::toggle,
                           Modifiers::toggle, ""};
  const KeyEvent rightUp{platform::EventType::flagsChanged, KeyCode::toggle, Modifiers::none,
                         ""};
  if (name == "space") return V{keyDown(KeyCode::space, " ")};
  if (name == "shift+space") return V{keyDown(KeyCode::space, " ", Modifiers::shift)};
  if (name == "tab") return V{keyDown(KeyCode::tab, "\t")};
  if (name == "return") return V{keyDown(KeyCode::returnKey, "\r")};
  if (name == "enter") return V{keyDown(KeyCode::keypadEnter, "\x03")};
  if (name == "delete") return V{keyDown(KeyCode::backspace, "\x7f")};
  if (name == "escape") return V{keyDown(KeyCode::escape, "\x1b")};
  if (name == "left") return V{keyDown(KeyCode::other, utf8::encode(0xF702))};
  if (name == "ctrl+z") return V{keyDown(KeyCode::z, "\x1a", Modifiers::control)};
  if (name == "cmd+c") return V{keyDown(KeyCode::other, "c", Modifiers::super)};
  if (name == "rcmd") return V{rightDown, rightUp};
  if (name == "rcmd-down") return V{rightDown};
  if (name == "rcmd-up") return V{rightUp};
  if (name == "char") return V{keyDown(KeyCode::other, rest)};
  return std::nullopt;
}

std::optional<platform::DefaultsValue> parseValue(const std::string& text) {
  if (text == "true") return platform::DefaultsValue(true);
  if (text == "false") return platform::DefaultsValue(false);
  if (!text.empty() && text[0] == '[') {
    std::vector<std::string> items;
    for (const auto& item : splitList(text.substr(1, text.size() - 2), ',')) {
      items.push_back(quotedValue(item).value_or(item));
    }
    return platform::DefaultsValue(items);
  }
  if (auto quoted = quotedValue(text)) return platform::DefaultsValue(*quoted);
  try {
    return platform::DefaultsValue(int64_t{std::stoll(text)});
  } catch (...) {
    return std::nullopt;
  }
}

std::string describe(const std::optional<platform::DefaultsValue>& value) {
  if (!value) return "absent";
  return platform::toJson(*value).dump();
}

std::string rest(std::istringstream& words) {
  std::string text;
  std::getline(words, text);
  const auto start = text.find_first_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start);
}

class ControllerScenarioTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ControllerScenarioTest, Runs) {
  const std::string file = std::string(SORIM_CONTROLLER_SCENARIO_DIR) + "/" + GetParam();
  std::ifstream in(file);
  ASSERT_TRUE(in) << "cannot read " << file;
  ASSERT_GT(Engine::classifier().korean.total(), 0) << "word lists not found";
  testing::ControllerWorld world(Engine::classifier());
  auto& client = *world.client;
  auto& controller = *world.controller;
  std::optional<bool> consumed;

  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string command;
    words >> command;
    const auto fail = [&](const std::string& message) {
      ADD_FAILURE_AT(file.c_str(), number) << message << "\n  line: " << line;
    };
    const auto press = [&](const KeyEvent& event) {
      consumed = controller.handle(event, world.client);
      // A key the controller passes on is the application's to handle.
      if (!*consumed && event.type == platform::EventType::keyDown && event.modifierFlags == Modifiers::none) {
        if (event.keyCode == KeyCode::returnKey || event.keyCode == KeyCode::keypadEnter) {
          client.applicationTypes("\n");
        } else if (event.keyCode == KeyCode::tab) {
          client.applicationTypes("\t");
        } else if (event.keyCode == KeyCode::space) {
          client.applicationTypes(" ");
        } else if (event.keyCode == KeyCode::other && !event.characters.empty() &&
                   static_cast<unsigned char>(event.characters[0]) >= 0x20 &&
                   event.characters != utf8::encode(0xF702)) {
          client.applicationTypes(event.characters);
        }
      }
    };

    if (command == "type") {
      for (char32_t c : utf8::decode(rest(words))) press(*keyForCharacter(c));
    } else if (command == "key") {
      std::string name;
      words >> name;
      auto events = namedKey(name, rest(words));
      if (!events) {
        fail("unknown key " + name);
        continue;
      }
      for (const auto& event : *events) press(event);
    } else if (command == "app") {
      std::string id;
      words >> id;
      client.bundleId = id == "none" ? std::nullopt : std::optional<std::string>(id);
      controller.activateServer(world.client);
    } else if (command == "activate") {
      controller.activateServer(world.client);
    } else if (command == "setting") {
      std::string key;
      words >> key;
      const std::string text = rest(words);
      if (text == "remove") {
        world.defaults.remove(key);
      } else if (auto value = parseValue(text)) {
        world.defaults.set(key, *value);
      } else {
        fail("bad value");
      }
    } else if (command == "caret") {
      std::string x;
      double y = 0;
      words >> x >> y;
      client.caret = x == "none" ? platform::Rect{} : platform::Rect{std::stod(x), y, 2, 18};
    } else if (command == "selection") {
      client.reportsSelection = false;
    } else if (command == "provider") {
      const std::string text = rest(words);
      if (text == "echo") {
        world.provider.setAnswer(std::nullopt);
      } else if (text.starts_with("error ")) {
        world.provider.setAnswer("", 0, std::stoi(text.substr(6)));
      } else {
        const auto answer = quotedValue(text);
        const double delay = std::atof(text.substr(text.rfind('"') + 1).c_str());
        world.provider.setAnswer(answer, delay);
      }
    } else if (command == "keys") {
      world.keys->deleteKey(CloudProvider::claude);
    } else if (command == "advance") {
      double seconds = 0;
      words >> seconds;
      world.main.advance(seconds);
    } else if (command == "wait") {
      if (!world.main.waitForWork(std::chrono::seconds(10))) fail("no answer arrived");
    } else if (command == "menu") {
      int tag = 0;
      words >> tag;
      controller.menuAction(tag);
      world.main.runUntilIdle();
    } else if (command == "justUpdated") {
      words >> world.updates.justUpdated.emplace();
    } else if (command == "dictionary") {
      const std::string text = rest(words);
      std::ofstream out(world.context.userWordsFile, std::ios::binary | std::ios::trunc);
      if (text == "broken") {
        out << "# 사전\nhello\n\xff\xfe\n";
      } else {
        for (const auto& word : splitList(quotedValue(text).value_or(""), ',')) out << word << "\n";
      }
    } else if (command == "expect") {
      std::string what;
      words >> what;
      const std::string text = rest(words);
      const auto expected = quotedValue(text);
      if (what == "consumed") {
        const std::string actual = !consumed ? "nothing" : *consumed ? "true" : "false";
        if (actual != text) fail("consumed is " + actual);
      } else if (what == "marked" || what == "document" || what == "screen") {
        const std::string actual = what == "marked"     ? client.marked
                                   : what == "document" ? client.documentText()
                                                        : client.screen();
        if (!expected || actual != *expected) fail(what + " is \"" + actual + "\"");
      } else if (what == "hud") {
        if (text == "hidden") {
          if (world.hudView.visible) fail("the indicator shows \"" + world.hudView.text + "\"");
        } else if (text.starts_with("at ")) {
          std::istringstream at(text.substr(3));
          double x = 0, y = 0;
          at >> x >> y;
          const auto frame = world.hudView.frame;
          if (frame.x != x || frame.y != y) {
            fail("the indicator is at " + std::to_string(frame.x) + " " + std::to_string(frame.y));
          }
        } else if (!world.hudView.visible || !expected || world.hudView.text != *expected) {
          fail("the indicator shows \"" + (world.hudView.visible ? world.hudView.text : "") + "\"");
        }
      } else if (what == "setting") {
        std::istringstream parts(text);
        std::string key;
        parts >> key;
        const std::string value = rest(parts);
        const auto actual = world.defaults.value(key);
        const std::string want = value == "absent" ? "absent" : describe(parseValue(value));
        if (describe(actual) != want) fail(key + " is " + describe(actual));
      } else if (what == "mode") {
        const std::string actual(toString(world.controller->buffer().session().mode()));
        if (actual != text) fail("mode is " + actual);
      } else if (what == "dictionary") {
        const auto contents = UserWords::read(world.context.userWordsFile);
        std::string actual = contents.status == UserWords::ReadStatus::missing      ? "missing"
                             : contents.status == UserWords::ReadStatus::unreadable ? "unreadable"
                                                                                    : "";
        for (const auto& word : contents.lexicon.words()) {
          actual += (actual.empty() ? "" : ",") + word;
        }
        if (actual != expected.value_or(text)) fail("dictionary holds \"" + actual + "\"");
      } else if (what == "menu") {
        std::istringstream parts(text);
        int tag = 0;
        std::string state;
        parts >> tag >> state;
        const auto items = controller.menu();
        const auto item = std::find_if(items.begin(), items.end(),
                                       [&](const auto& i) { return i.tag == tag; });
        if (state == "absent") {
          if (item != items.end()) fail("the menu has the item");
          continue;
        }
        if (item == items.end()) {
          fail("no menu item " + std::to_string(tag));
          continue;
        }
        if (auto title = quotedValue(text)) {
          if (item->title != *title) fail("the title is \"" + item->title + "\"");
        } else if ((state == "checked" && !item->checked) ||
                   (state == "unchecked" && item->checked) ||
                   (state == "enabled" && !item->enabled) ||
                   (state == "disabled" && item->enabled)) {
          fail("the item is not " + state);
        }
      } else if (what == "errors") {
        std::string actual;
        for (const auto& e : world.errors.events) {
          actual += (actual.empty() ? "" : ";") + e.engine + "/" + e.model + "/" + e.problem;
        }
        if (actual != expected.value_or("")) fail("errors are \"" + actual + "\"");
      } else if (what == "samples") {
        if (std::to_string(world.errors.samples.size()) != text) {
          fail(std::to_string(world.errors.samples.size()) + " samples");
        }
      } else if (what == "requests") {
        if (std::to_string(world.provider.requestCount()) != text) {
          fail(std::to_string(world.provider.requestCount()) + " requests");
        }
      } else if (what == "opened") {
        std::string actual;
        for (const auto& w : world.windows.opened) actual += (actual.empty() ? "" : ",") + w;
        if (actual != expected.value_or("")) fail("opened \"" + actual + "\"");
      } else if (what == "log") {
        const auto messages = world.log.messages();
        const bool found = std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
          return m.find(expected.value_or(text)) != std::string::npos;
        });
        if (!found) fail("no such log line");
      } else {
        fail("unknown expectation " + what);
      }
    } else {
      fail("unknown command " + command);
    }
    for (const auto& violation : client.violations) fail(violation);
    client.violations.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ControllerScenarioTest,
                         ::testing::ValuesIn(testing::scenarioFiles(SORIM_CONTROLLER_SCENARIO_DIR)),
                         testing::scenarioName);

}  // namespace
}  // namespace sorim
