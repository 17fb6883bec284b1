// The spelling correction around the buffer: at the end of a sentence (Enter, Tab, as the
// settings choose) the sentence is corrected before it is inserted, or shown corrected for the
// user to accept; while typing, every few words are corrected in the background. Problems are
// shown once a minute at most and recorded in the error log; the menu's engine line is built
// here too.
// Example: "dkssudgktpdy" + Tab with a provider that corrects: "안녕하세요" is shown corrected
// and Tab again inserts it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/input/controller_context.h"
#include "app/input/input_session.h"
#include "app/input/key_handler.h"

namespace sorim {

class SpellingHooks : public KeyHandler {
 public:
  SpellingHooks(InputSession& session, ControllerContext& context)
      : session_(session), context_(context) {}

  // Enter, keypad Enter and Tab: the end of a sentence.
  Handled processKey(const platform::KeyEvent& event, platform::InputClient& client,
                     const KeyContext& key) override;
  // After a space: sends the words since the last chunk for correction when enough were typed;
  // the answer, or the deadline, lands in the buffer on the main queue.
  void startChunkCorrection(const std::shared_ptr<platform::InputClient>& client);

  // Whether the engine the settings name can be resolved now.
  bool usable(const Settings& s) const;
  // The one-line summary of the correction engine for the menu. Without a usable engine it also
  // tells how to set one up, until the user has seen that once in the menu.
  std::string engineSummary() const;
  // Whether engineSummary tells how to set up an engine.
  bool showsSetupHint() const;
  // Asks, in the background, what decides the usable engine; `changed` runs on the main queue
  // after an answer that may change the engine line.
  void refreshEngineAnswers(std::function<void()> changed);
  // How long whether each provider has a key is trusted before activation asks again.
  static constexpr double kKeyPresenceSeconds = 60;

 private:
  struct Problem {
    std::string text;
    double at;
  };
  struct CorrectionParameters {
    SpellEngine engine;
    SpellChecker::Models models;
    SpellChecker::Words protectedWords;
    double timeout;
  };
  CorrectionParameters correctionParameters() const;
  // Corrects the sentence when `trigger` (and no correction of it was shown or declined) and
  // inserts it, or shows it corrected: true then, the key consumed.
  bool sentenceEnd(platform::InputClient& client, bool trigger);
  void applyChunk(int id, const std::optional<std::string>& text, platform::InputClient& client);
  void showProblem(const std::string& message, platform::InputClient& client);
  // Records a correction's failure and a sample in the error log.
  static void record(ControllerContext& context, const SpellOutcome& outcome, SpellEngine engine,
                     const std::string& original);

  InputSession& session_;
  ControllerContext& context_;
  Problem lastProblem_{"", -1e300};
};

}  // namespace sorim
