// Scenario files drive a sentence buffer over the real word lists, one behaviour per file, in
// the language of tests/scenario_language.h.
//
//   type dkssud gksrnr      letters are typed, a space presses space, anything else is appended
//   key space | backspace | ctrl+z | escape     the keys the buffer itself handles
//   mode auto | korean | english
//   expect display "안녕 "  the marked text (quoted: trailing spaces matter)
//   expect committed "..."  the committed text
//   expect takeAll "..."    take everything out of the buffer and expect it
//   expect language KEYS korean|english|none   what the user lexicon knows of KEYS
//   expect learned "w1,w2"  the words learned since the last check, comma-separated
#include <gtest/gtest.h>

#include "engine/langid/engine.h"
#include "engine/typing/sentence_buffer.h"
#include "tests/scenario_language.h"
#include "text/utf8.h"

namespace sorim {
namespace {

using platform::KeyCode;
using platform::Modifiers;
using testing::ScenarioArgs;
using testing::ScenarioSyntaxError;

class ScenarioTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioTest, Runs) {
  ASSERT_GT(Engine::classifier().korean.total(), 0) << "word lists not found";
  SentenceBuffer buffer(TypingSession(Engine::classifier(), Intent::korean));
  testing::ScenarioInterpreter run;

  run.addRaw("type", [&](const ScenarioArgs& a) {
    for (char32_t c : utf8::decode(a.rest())) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        buffer.type(c);
      } else if (c == ' ') {
        buffer.space();
      } else {
        buffer.append(utf8::encode(c));
      }
    }
  });
  testing::addKeyCommand(run, [&](const platform::KeyEvent& event) {
    if (event.keyCode == KeyCode::z && event.modifierFlags == Modifiers::control) {
      buffer.undo();
      return;
    }
    if (event.modifierFlags != Modifiers::none) {
      throw ScenarioSyntaxError("the sentence buffer has no use for this key");
    }
    switch (event.keyCode) {
      case KeyCode::space:
        buffer.space();
        return;
      case KeyCode::backspace:
        buffer.backspace();
        return;
      case KeyCode::escape:
        buffer.session().toggle();
        return;
      default:
        throw ScenarioSyntaxError("the sentence buffer has no use for this key");
    }
  });
  run.add("mode", 1, 1, [&](const ScenarioArgs& a) {
    buffer.session().setMode(*inputModeFromString(a.oneOf(0, {"auto", "korean", "english"})));
  });
  run.add("expect language", 2, 2, [&](const ScenarioArgs& a) {
    const std::string& expected = a.oneOf(1, {"korean", "english", "none"});
    const auto got = buffer.session().userLexicon().language(a.word(0));
    const std::string actual = got ? std::string(toString(*got)) : "none";
    if (actual != expected) run.fail("lexicon language of " + a.word(0) + " is " + actual);
  });
  const auto check = [&](const std::string& what, std::function<std::string()> actual) {
    run.add("expect " + what, 1, 1, [&run, what, actual = std::move(actual)](const ScenarioArgs& a) {
      const std::string& expected = a.text(0);
      const std::string got = actual();
      if (got != expected) run.fail(what + " is \"" + got + "\", expected \"" + expected + "\"");
    });
  };
  check("display", [&] { return buffer.display(); });
  check("committed", [&] { return buffer.committed(); });
  check("takeAll", [&] { return buffer.takeAll(); });
  check("learned", [&] {
    std::string words;
    for (const auto& word : buffer.session().drainLearned()) words += (words.empty() ? "" : ",") + word;
    return words;
  });

  run.runFile(std::string(SORIM_SCENARIO_DIR) + "/" + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioTest,
                         ::testing::ValuesIn(testing::scenarioFiles(SORIM_SCENARIO_DIR)),
                         testing::scenarioName);

}  // namespace
}  // namespace sorim
