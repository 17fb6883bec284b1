// Controller scenario files: a user's session in keys and modifiers, with the marked text, the
// document, the indicator and the settings checked after each step. One behaviour per file under
// tests/scenarios/controller/, in the language of tests/scenario_language.h; a failure names the
// file and line.
//
//   type dkssud gksrnr         one key a character; a space presses Space
//   key NAME                   a named key (see tests/scenario_language.h)
//   app ID | app none          the client's application identifier, then activation
//   app hidden                 a client that can never name its application (GNOME Shell)
//   activate                   activation without changing the application
//   focus out                  the client loses focus: the composition is committed
//   setting KEY VALUE          true, false, a whole number, a "text", or `list "a" "b"`, as
//   setting KEY remove         the settings catalogue types the key (another key fails)
//   caret none | caret X Y     the client's caret rectangle (none: it cannot tell)
//   selection off | late       the client cannot report its selection or text, or reports
//                              them as they were before the last insertion
//   delete off                 the client cannot delete text it has not reported (XIM)
//   provider "TEXT" [held]     the provider's next answers (held back until released);
//   provider release | provider echo | provider error STATUS
//   provider delay SECONDS     each answer from now on takes SECONDS of virtual time
//   keys none                  the Claude key is deleted: no engine is usable
//   advance SECONDS            virtual time passes (a blocking correction passes it too)
//   wait answer                wait (real time) for a background answer to reach the main queue
//   menu ITEM                  choose a menu item by name (kMenuItems below)
//   justUpdated VERSION        the updater installed VERSION
//   dictionary "w1,w2"         writes the dictionary file with these words
//   dictionary broken          writes a dictionary file that is not UTF-8
//   expect consumed true|false                 the last key
//   expect marked "..."  expect document "..."  expect screen "..."
//   expect hud "..." | expect hud hidden | expect hud at X Y
//   expect setting KEY VALUE                   as `setting`, or `absent`
//   expect mode auto|korean|english
//   expect dictionary "w1,w2" | missing | unreadable
//   expect menu ITEM checked|unchecked|enabled|disabled|absent | expect menu ITEM "title"
//   expect errors "engine/model/problem;..."   expect samples N   expect requests N
//   expect opened "ai,report,about"            windows the menu opened
//   expect log "substring"
//   hanja missing | unloadable  the Hanja tables are not installed, or do not load
//   expect candidates none | expect candidates "E1" "E2" ...   the list shown, from its start
//   expect candidates page P/N cursor C                        where the list is
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/input/user_words.h"
#include "app/settings_catalogue.h"
#include "engine/langid/engine.h"
#include "platform/defaults_json.h"
#include "tests/app/input/controller_harness.h"
#include "tests/scenario_language.h"
#include "text/utf8.h"

namespace sorim {
namespace {

using platform::KeyCode;
using platform::KeyEvent;
using platform::Modifiers;
using testing::ScenarioArgs;
using testing::ScenarioSyntaxError;
using Item = SorimInputController::Item;

// The menu's items by name.
const std::map<std::string, int> kMenuItems = {
    {"spell", Item::kSpellEnabled},
    {"spell-on-enter", Item::kSpellOnEnter},
    {"spell-on-tab", Item::kSpellOnTab},
    {"send-immediately", Item::kSpellSendImmediately},
    {"spell-while-typing", Item::kSpellWhileTyping},
    {"engine-summary", Item::kEngineSummary},
    {"ai-settings", Item::kAISettings},
    {"open-dictionary", Item::kOpenDictionary},
    {"mode-auto", Item::kModeAuto},
    {"mode-korean", Item::kModeKorean},
    {"mode-english", Item::kModeEnglish},
    {"app-always-english", Item::kAppAlwaysEnglish},
    {"toggle-right-alt", Item::kToggleRightCommand},
    {"toggle-shift-space", Item::kToggleShiftSpace},
    {"toggle-off", Item::kToggleOff},
    {"hanja-key-f9", Item::kHanjaKeyF9},
    {"hanja-key-right-control", Item::kHanjaKeyRightControl},
    {"hanja-key-off", Item::kHanjaKeyOff},
    {"protect-code", Item::kProtectCode},
    {"chunk-1", Item::kChunkOne},
    {"chunk-2", Item::kChunkTwo},
    {"chunk-3", Item::kChunkThree},
    {"report-problem", Item::kReportProblem},
    {"report-auto", Item::kReportAuto},
    {"about", Item::kAbout},
    // A tag no item has: choosing it must do nothing.
    {"no-such-item", 999},
};

int menuTag(const std::string& name) {
  const auto found = kMenuItems.find(name);
  if (found == kMenuItems.end()) throw ScenarioSyntaxError("no menu item is named " + name);
  return found->second;
}

std::vector<std::string> splitList(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator)) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// A value for the key from the arguments from `first` on, of the type the settings catalogue
// gives the key: a misspelled key or a value of another type is refused, as the code would
// never read it.
platform::DefaultsValue settingValue(const std::string& key, const ScenarioArgs& a, size_t first) {
  const SettingEntry* entry = settingNamed(key);
  if (!entry) throw ScenarioSyntaxError("no setting is named " + key);
  const auto single = [&] {
    if (a.size() != first + 1) throw ScenarioSyntaxError("one value, then nothing");
  };
  const std::string type(typeName(entry->type));
  try {
    switch (entry->type) {
      case SettingType::boolean:
        single();
        return a.boolean(first);
      case SettingType::integer:
        single();
        return a.integer(first);
      case SettingType::real:
        single();
        return a.number(first);
      case SettingType::text:
        single();
        return a.text(first);
      case SettingType::textList: {
        a.oneOf(first, {"list"});
        std::vector<std::string> items;
        for (size_t i = first + 1; i < a.size(); ++i) items.push_back(a.text(i));
        return items;
      }
      case SettingType::date:
        break;
    }
  } catch (const ScenarioSyntaxError& e) {
    throw ScenarioSyntaxError(key + " takes a value of type " + type + ": " + e.what());
  }
  throw ScenarioSyntaxError(key + " takes a value of type date, which a scenario does not write");
}

std::string describe(const std::optional<platform::DefaultsValue>& value) {
  if (!value) return "absent";
  return platform::toJson(*value).dump();
}

// `setting KEY VALUE`, `setting KEY remove` and `expect setting KEY VALUE|absent` over the store.
void addSettingCommands(testing::ScenarioInterpreter& run, platform::DefaultsStore& store) {
  run.add("setting", 2, 99, [&store](const ScenarioArgs& a) {
    const std::string& key = a.word(0);
    if (!a.isQuoted(1) && a.word(1) == "remove") {
      if (!settingNamed(key)) throw ScenarioSyntaxError("no setting is named " + key);
      if (a.size() != 2) throw ScenarioSyntaxError("remove takes nothing after it");
      store.remove(key);
    } else {
      store.set(key, settingValue(key, a, 1));
    }
  });
  run.add("expect setting", 2, 99, [&run, &store](const ScenarioArgs& a) {
    const std::string& key = a.word(0);
    std::string want = "absent";
    if (a.isQuoted(1) || a.word(1) != "absent") {
      want = describe(settingValue(key, a, 1));
    } else if (!settingNamed(key)) {
      throw ScenarioSyntaxError("no setting is named " + key);
    } else if (a.size() != 2) {
      throw ScenarioSyntaxError("absent takes nothing after it");
    }
    const auto actual = store.value(key);
    if (describe(actual) != want) run.fail(key + " is " + describe(actual));
  });
}

// What the application does with a key the controller passed on.
void applicationHandles(testing::FakeClient& client, const KeyEvent& event) {
  if (event.type != platform::EventType::keyDown || event.modifierFlags != Modifiers::none) return;
  if (event.keyCode == KeyCode::returnKey || event.keyCode == KeyCode::keypadEnter) {
    client.applicationTypes("\n");
  } else if (event.keyCode == KeyCode::tab) {
    client.applicationTypes("\t");
  } else if (event.keyCode == KeyCode::space) {
    client.applicationTypes(" ");
  } else if (event.keyCode == KeyCode::other && !event.characters.empty()) {
    // Control characters and the unprintable keys type nothing; the left arrow (U+F702) moves
    // the caret.
    const char32_t c = utf8::decode(event.characters)[0];
    if (c == 0xF702) client.applicationMovesCaret(-1);
    if (c >= 0x20 && !(c >= platform::kFunctionKeyFirst && c <= platform::kFunctionKeyLast)) {
      client.applicationTypes(event.characters);
    }
  }
}

class ControllerScenarioTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ControllerScenarioTest, Runs) {
  ASSERT_GT(Engine::classifier().korean.total(), 0) << "word lists not found";
  testing::ControllerWorld world(Engine::classifier());
  auto& client = *world.client;
  auto& controller = *world.controller;
  std::optional<bool> consumed;
  testing::ScenarioInterpreter run;
  const auto fail = [&run](const std::string& message) { run.fail(message); };

  const auto press = [&](const KeyEvent& event) {
    consumed = controller.handle(event, world.client);
    if (!*consumed) applicationHandles(client, event);
  };
  run.addRaw("type", [&](const ScenarioArgs& a) {
    for (char32_t c : utf8::decode(a.rest())) press(testing::keyForCharacter(c));
  });
  testing::addKeyCommand(run, press);
  run.add("app", 1, 1, [&](const ScenarioArgs& a) {
    const std::string& id = a.word(0);
    client.bundleId = id == "none" || id == "hidden" ? std::nullopt : std::optional<std::string>(id);
    client.programHidden_ = id == "hidden";
    controller.activateServer(world.client);
  });
  run.add("activate", 0, 0, [&](const ScenarioArgs&) { controller.activateServer(world.client); });
  run.add("focus", 1, 1, [&](const ScenarioArgs& a) {
    a.oneOf(0, {"out"});
    controller.commitComposition(world.client);
  });
  addSettingCommands(run, world.defaults);
  run.add("caret", 1, 2, [&](const ScenarioArgs& a) {
    if (a.size() == 1) {
      a.oneOf(0, {"none"});
      client.caret = platform::Rect{};
    } else {
      client.caret = platform::Rect{a.number(0), a.number(1), 2, 18};
    }
  });
  run.add("selection", 1, 1, [&](const ScenarioArgs& a) {
    if (a.oneOf(0, {"off", "late"}) == "off") {
      client.reportsSelection = false;
    } else {
      client.readsLate = true;
    }
  });
  run.add("delete", 1, 1, [&](const ScenarioArgs& a) {
    a.oneOf(0, {"off"});
    client.deletesUnread = false;
  });
  run.add("provider", 1, 2, [&](const ScenarioArgs& a) {
    if (a.isQuoted(0)) {
      world.provider.setAnswer(a.text(0), a.size() == 2 && a.oneOf(1, {"held"}) == "held");
      return;
    }
    const std::string& what = a.oneOf(0, {"echo", "release", "error", "delay"});
    if (what == "error") {
      world.provider.setAnswer("", false, static_cast<int>(a.integer(1)));
      return;
    }
    if (what == "delay") {
      world.provider.setDelay(a.number(1));
      return;
    }
    if (a.size() != 1) throw ScenarioSyntaxError(what + " takes nothing after it");
    if (what == "echo") {
      world.provider.setAnswer(std::nullopt);
    } else {
      world.provider.release();
    }
  });
  run.add("keys", 1, 1, [&](const ScenarioArgs& a) {
    a.oneOf(0, {"none"});
    world.keys->deleteKey(CloudProvider::claude);
  });
  run.add("advance", 1, 1, [&](const ScenarioArgs& a) {
    const double seconds = a.number(0);
    if (seconds < 0) throw ScenarioSyntaxError("time does not go back");
    world.advance(seconds);
  });
  run.add("wait", 1, 1, [&](const ScenarioArgs& a) {
    a.oneOf(0, {"answer"});
    if (!world.main.waitForWork(std::chrono::seconds(10))) fail("no answer arrived");
  });
  run.add("menu", 1, 1, [&](const ScenarioArgs& a) {
    controller.menuAction(menuTag(a.word(0)));
    world.main.runUntilIdle();
  });
  run.add("justUpdated", 1, 1,
          [&](const ScenarioArgs& a) { world.updates.justUpdated = a.word(0); });
  run.add("dictionary", 1, 1, [&](const ScenarioArgs& a) {
    const auto& file = world.context.userWordsFile;
    std::error_code ignored;
    std::filesystem::remove_all(file, ignored);
    if (!a.isQuoted(0)) {
      // Something in the file's place that cannot be read as a file.
      a.oneOf(0, {"unreadable"});
      std::filesystem::create_directory(file);
      return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& word : splitList(a.text(0), ',')) out << word << "\n";
  });

  // --- Checks
  run.add("expect consumed", 1, 1, [&](const ScenarioArgs& a) {
    const bool expected = a.boolean(0);
    if (!consumed) {
      fail("no key was pressed");
    } else if (*consumed != expected) {
      fail(std::string("consumed is ") + (*consumed ? "true" : "false"));
    }
  });
  const auto text = [&](const std::string& what, std::function<std::string()> actual) {
    run.add("expect " + what, 1, 1, [&fail, what, actual = std::move(actual)](const ScenarioArgs& a) {
      const std::string got = actual();
      if (got != a.text(0)) fail(what + " is \"" + got + "\"");
    });
  };
  text("marked", [&] { return client.marked; });
  text("document", [&] { return client.documentText(); });
  text("screen", [&] { return client.screen(); });
  text("errors", [&] {
    std::string actual;
    for (const auto& e : world.errors.events) {
      actual += (actual.empty() ? "" : ";") + e.engine + "/" + e.model + "/" + e.problem;
    }
    return actual;
  });
  text("opened", [&] {
    std::string actual;
    for (const auto& w : world.windows.opened) actual += (actual.empty() ? "" : ",") + w;
    return actual;
  });
  run.add("expect hud", 1, 3, [&](const ScenarioArgs& a) {
    const auto& view = world.hudView;
    if (a.isQuoted(0)) {
      if (a.size() != 1) throw ScenarioSyntaxError("one text, then nothing");
      if (!view.visible || view.text != a.text(0)) {
        fail("the indicator shows \"" + (view.visible ? view.text : "") + "\"");
      }
    } else if (a.oneOf(0, {"hidden", "at"}) == "hidden") {
      if (a.size() != 1) throw ScenarioSyntaxError("hidden takes nothing after it");
      if (view.visible) fail("the indicator shows \"" + view.text + "\"");
    } else {
      if (a.size() != 3) throw ScenarioSyntaxError("at takes X and Y");
      if (view.frame.x != a.number(1) || view.frame.y != a.number(2)) {
        fail("the indicator is at " + std::to_string(view.frame.x) + " " +
             std::to_string(view.frame.y));
      }
    }
  });
  run.add("expect mode", 1, 1, [&](const ScenarioArgs& a) {
    const std::string& expected = a.oneOf(0, {"auto", "korean", "english"});
    const std::string actual(toString(world.controller->buffer().session().mode()));
    if (actual != expected) fail("mode is " + actual);
  });
  run.add("expect dictionary", 1, 1, [&](const ScenarioArgs& a) {
    const std::string& expected = a.isQuoted(0) ? a.text(0) : a.oneOf(0, {"missing", "unreadable"});
    const auto contents = UserWords::read(world.context.userWordsFile);
    std::string actual = contents.status == UserWords::ReadStatus::missing      ? "missing"
                         : contents.status == UserWords::ReadStatus::unreadable ? "unreadable"
                                                                                : "";
    for (const auto& word : contents.lexicon.words()) actual += (actual.empty() ? "" : ",") + word;
    if (actual != expected) fail("dictionary holds \"" + actual + "\"");
  });
  run.add("expect menu", 2, 2, [&](const ScenarioArgs& a) {
    const int tag = menuTag(a.word(0));
    const std::string state =
        a.isQuoted(1) ? "title"
                      : a.oneOf(1, {"checked", "unchecked", "enabled", "disabled", "absent"});
    const auto items = controller.menu();
    const auto item =
        std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.tag == tag; });
    if (state == "absent") {
      if (item != items.end()) fail("the menu has the item");
      return;
    }
    if (item == items.end()) {
      fail("the menu has no item " + a.word(0));
    } else if (state == "title") {
      if (item->title != a.text(1)) fail("the title is \"" + item->title + "\"");
    } else if ((state == "checked" && !item->checked) || (state == "unchecked" && item->checked) ||
               (state == "enabled" && !item->enabled) || (state == "disabled" && item->enabled)) {
      fail("the item is not " + state);
    }
  });
  run.add("expect samples", 1, 1, [&](const ScenarioArgs& a) {
    if (static_cast<int64_t>(world.errors.samples.size()) != a.integer(0)) {
      fail(std::to_string(world.errors.samples.size()) + " samples");
    }
  });
  run.add("expect requests", 1, 1, [&](const ScenarioArgs& a) {
    if (static_cast<int64_t>(world.provider.requestCount()) != a.integer(0)) {
      fail(std::to_string(world.provider.requestCount()) + " requests");
    }
  });
  run.add("expect log", 1, 1, [&](const ScenarioArgs& a) {
    const auto messages = world.log.messages();
    const bool found = std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
      return m.find(a.text(0)) != std::string::npos;
    });
    if (!found) fail("no such log line");
  });
  run.add("hanja", 1, 1, [&](const ScenarioArgs& a) {
    if (a.oneOf(0, {"missing", "unloadable"}) == "missing") {
      world.hanja = HanjaTables::fromFolder(world.main, world.pool, world.folder / "no-hanja");
    } else {
      world.hanja = std::make_unique<HanjaTables>(
          world.main, world.pool, [] { return std::unique_ptr<HanjaDictionary>(); },
          [] { return true; });
    }
    world.context.hanja = world.hanja.get();
  });
  run.add("expect candidates", 1, 99, [&](const ScenarioArgs& a) {
    const auto& shown = client.candidates;
    if (!a.isQuoted(0) && a.word(0) == "none") {
      if (shown) fail("a list is shown, from \"" + shown->entries.front() + "\"");
      return;
    }
    if (!shown) {
      fail("no list is shown");
      return;
    }
    if (!a.isQuoted(0) && a.word(0) == "page") {
      if (a.size() != 4 || a.word(2) != "cursor") throw ScenarioSyntaxError("page P/N cursor C");
      const std::string actual = std::to_string(shown->page + 1) + "/" +
                                 std::to_string(shown->pages) + " cursor " +
                                 std::to_string(shown->cursor + 1);
      if (actual != a.word(1) + " cursor " + a.word(3)) fail("the list is at page " + actual);
      return;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      if (i >= shown->entries.size() || shown->entries[i] != a.text(i)) {
        fail("entry " + std::to_string(i + 1) + " is \"" +
             (i < shown->entries.size() ? shown->entries[i] : std::string()) + "\"");
        return;
      }
    }
  });
  run.afterEach = [&] {
    for (const auto& violation : client.violations) fail(violation);
    client.violations.clear();
  };

  run.runFile(std::string(SORIM_CONTROLLER_SCENARIO_DIR) + "/" + GetParam());
}

// The settings lines follow the catalogue: a key the code does not read, or a value of another
// type than it reads, fails at its line instead of passing unseen.
TEST(ControllerScenarioSettingsTest, KeysAndTypesFollowTheCatalogue) {
  const std::pair<const char*, const char*> refused[] = {
      {"setting spell.enabeld false", "no setting is named spell.enabeld"},
      {"expect setting spell.enabeld absent", "no setting is named spell.enabeld"},
      {"setting spell.enabeld remove", "no setting is named spell.enabeld"},
      {"setting spell.model.nobody \"x\"", "no setting is named spell.model.nobody"},
      {"setting spell.model. \"x\"", "no setting is named spell.model."},
      {"setting spell.enabled \"false\"", "spell.enabled takes a value of type boolean"},
      {"setting spell.chunkWords true", "spell.chunkWords takes a value of type integer"},
      {"setting toggleKey shiftSpace", "toggleKey takes a value of type text"},
      {"setting englishApps \"org.example.editor\"", "englishApps takes a value of type list"},
      {"expect setting spell.chunkWords \"2\"", "spell.chunkWords takes a value of type integer"},
      {"setting update.lastChecked 5", "update.lastChecked takes a value of type date"},
  };
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("sorim-settings-" + std::to_string(::getpid()) + ".txt"))
                               .string();
  for (const auto& [line, message] : refused) {
    SCOPED_TRACE(line);
    platform::MemoryDefaultsStore store;
    testing::ScenarioInterpreter run;
    addSettingCommands(run, store);
    std::ofstream(file) << line << "\nexpect setting spell.enabled absent\n";
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      run.runFile(file);
    }
    ASSERT_EQ(results.size(), 1);
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find(message),
              std::string::npos)
        << results.GetTestPartResult(0).message();
    EXPECT_EQ(store.value(Settings::kSpellEnabled), std::nullopt);
  }
  // What the catalogue allows is written as typed, a provider's model key among them.
  platform::MemoryDefaultsStore store;
  testing::ScenarioInterpreter run;
  addSettingCommands(run, store);
  std::ofstream(file) << "setting spell.model.gemini \"g\"\nsetting spell.chunkWords 3\n"
                         "setting report.lastAutoSend 1.5\nsetting englishApps list \"a\" \"b\"\n"
                         "expect setting spell.chunkWords 3\n";
  run.runFile(file);
  EXPECT_EQ(store.string("spell.model.gemini"), "g");
  EXPECT_EQ(store.real(Settings::kReportLastAutoSend), 1.5);
  EXPECT_EQ(store.stringArray(Settings::kEnglishApps), (std::vector<std::string>{"a", "b"}));
  std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ControllerScenarioTest,
                         ::testing::ValuesIn(testing::scenarioFiles(SORIM_CONTROLLER_SCENARIO_DIR)),
                         testing::scenarioName);

}  // namespace
}  // namespace sorim
