// Scenario files drive a sentence buffer over the real word lists, one behaviour per file.
//
//   type dkssud gksrnr      letters are typed, a space presses space, anything else is appended
//   key space | backspace | undo | escape
//   mode auto | korean | english
//   expect display "안녕 "  expect the marked text (quoted: trailing spaces matter)
//   expect committed "..."  expect the committed text
//   expect takeAll "..."    take everything out of the buffer and expect it
//   expect language KEYS korean|english|none   what the user lexicon knows of KEYS
//   expect learned "w1,w2"  the words learned since the last check, comma-separated
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/langid/engine.h"
#include "engine/typing/sentence_buffer.h"
#include "engine/util/utf8.h"
#include "tests/scenario_files.h"

namespace sorim {
namespace {

using testing::quotedValue;

class ScenarioTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioTest, Runs) {
  const std::string file = std::string(SORIM_SCENARIO_DIR) + "/" + GetParam();
  std::ifstream in(file);
  ASSERT_TRUE(in) << "cannot read " << file;
  ASSERT_GT(Engine::classifier().korean.total(), 0) << "word lists not found";
  SentenceBuffer buffer(TypingSession(Engine::classifier(), Intent::korean));

  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string command;
    words >> command;
    auto fail = [&](const std::string& message) {
      ADD_FAILURE_AT(file.c_str(), number) << message << "\n  line: " << line;
    };
    if (command == "type") {
      for (char32_t c : utf8::decode(line.substr(5))) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
          buffer.type(c);
        } else if (c == ' ') {
          buffer.space();
        } else {
          buffer.append(utf8::encode(c));
        }
      }
    } else if (command == "key") {
      std::string key;
      words >> key;
      if (key == "space") {
        buffer.space();
      } else if (key == "backspace") {
        buffer.backspace();
      } else if (key == "undo") {
        buffer.undo();
      } else if (key == "escape") {
        buffer.session().toggle();
      } else {
        fail("unknown key " + key);
      }
    } else if (command == "mode") {
      std::string name;
      words >> name;
      if (auto mode = inputModeFromString(name)) {
        buffer.session().setMode(*mode);
      } else {
        fail("unknown mode " + name);
      }
    } else if (command == "expect") {
      std::string what;
      words >> what;
      if (what == "language") {
        std::string keys, expected;
        words >> keys >> expected;
        const auto got = buffer.session().userLexicon().language(keys);
        const std::string actual = got ? std::string(toString(*got)) : "none";
        if (actual != expected) fail("lexicon language of " + keys + " is " + actual);
        continue;
      }
      const auto expected = quotedValue(line);
      if (!expected) {
        fail("expected a quoted value");
        continue;
      }
      std::string actual;
      if (what == "display") {
        actual = buffer.display();
      } else if (what == "committed") {
        actual = buffer.committed();
      } else if (what == "takeAll") {
        actual = buffer.takeAll();
      } else if (what == "learned") {
        for (const auto& word : buffer.session().drainLearned())
          actual += (actual.empty() ? "" : ",") + word;
      } else {
        fail("unknown expectation " + what);
        continue;
      }
      if (actual != *expected) fail(what + " is \"" + actual + "\", expected \"" + *expected + "\"");
    } else {
      fail("unknown command " + command);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioTest,
                         ::testing::ValuesIn(testing::scenarioFiles(SORIM_SCENARIO_DIR)),
                         testing::scenarioName);

}  // namespace
}  // namespace sorim
