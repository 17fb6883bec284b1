// The input controller: one per client session of the input-method framework. It turns key
// events into operations of its sentence buffer, mirrors the buffer's display as marked text and
// inserts what the buffer has committed; it runs the manual language toggles, undo, the
// spelling hooks at the end of a sentence and while typing, the input menu, and saves the words
// the typing session learned to the user dictionary file.
// Example: keys d k s s u d, then Space with correction off: "안녕 " is inserted into the client
// and the marked text is empty.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "engine/langid/intent_classifier.h"
#include "engine/typing/sentence_buffer.h"
#include "platform/dispatch.h"
#include "platform/input_host.h"
#include "platform/system_log.h"
#include "spell/spell_checker.h"

namespace sorim {

class AppWindows;
class CorrectionLog;
class ModeHUD;
class UpdateHooks;
namespace platform {
class Workspace;
}

// What every controller of the process shares. The host builds it once; everything it refers to
// outlives every controller. Optional collaborators may be null: without an error log nothing is
// recorded, without an updater there is no update notice, without windows the menu
// items that open them only write to the log.
struct ControllerContext {
  platform::MainQueue& main;
  platform::DefaultsStore& defaults;
  platform::SystemLog& log;
  const IntentClassifier& classifier;
  std::shared_ptr<SpellChecker> spellChecker;
  std::shared_ptr<APIKeys> apiKeys;
  ModeHUD& hud;
  std::filesystem::path userWordsFile;
  CorrectionLog* errors = nullptr;
  UpdateHooks* updates = nullptr;
  AppWindows* windows = nullptr;
  platform::Workspace* workspace = nullptr;
};

class SorimInputController : public std::enable_shared_from_this<SorimInputController> {
 public:
  using Client = std::shared_ptr<platform::InputClient>;

  // Menu tags.
  enum Item : int {
    kSpellEnabled = 1,
    kSpellOnEnter = 2,
    kSpellOnTab = 3,
    kSpellSendImmediately = 4,
    kSpellWhileTyping = 5,
    kEngineSummary = 10,
    kAISettings = 11,
    kOpenDictionary = 20,
    kModeAuto = 30,
    kModeKorean = 31,
    kModeEnglish = 32,
    kAppAlwaysEnglish = 33,
    kToggleRightCommand = 40,
    kToggleShiftSpace = 41,
    kToggleOff = 42,
    kProtectCode = 50,
    kChunkOne = 61,
    kChunkTwo = 62,
    kChunkThree = 63,
    kReportProblem = 90,
    kReportAuto = 91,
    kAbout = 92,
  };

  // Controllers are shared: background corrections and timers hold them weakly.
  static std::shared_ptr<SorimInputController> create(ControllerContext& context);

  // --- What the framework calls (main thread). A null client is a client that does not
  // conform: the call does nothing and key handling returns false.

  // The key-down and flags-changed masks.
  static constexpr uint64_t kRecognizedEvents = 0x1400;
  // True when the event was consumed; false hands it on to the application.
  bool handle(const platform::KeyEvent& event, const Client& client);
  // The client became active: reloads the user dictionary, shows a just-installed update once
  // and applies per-application English.
  void activateServer(const Client& client);
  // Ends the composition (focus change, application switch): all pending text is inserted.
  void commitComposition(const Client& client);
  // A freshly built input menu.
  std::vector<platform::MenuItem> menu();
  // The action of every menu item; unknown tags do nothing.
  void menuAction(int tag);

  // --- Operations (also used by the spelling hooks and by tests).
  void flushCommitted(platform::InputClient& client);
  void flushAll(platform::InputClient& client);
  void updateMarked(platform::InputClient& client);
  bool handleKey(const platform::KeyEvent& event, const Client& client);
  void handleFlags(const platform::KeyEvent& event, const Client& client);
  void toggleMode(platform::InputClient& client);
  bool undoWordInApp(platform::InputClient& client);

  // Spelling hooks.
  bool handleSentenceEnd(const Client& client, bool trigger);
  void startChunkCorrection(const Client& client);
  void applyChunk(int id, const std::optional<std::string>& text, platform::InputClient& client);
  void showSpellProblem(const std::string& message, platform::InputClient& client);
  // The one-line summary of the correction engine for the menu.
  std::string engineSummary() const;

  SentenceBuffer& buffer() { return buffer_; }
  const SentenceBuffer& buffer() const { return buffer_; }
  const std::optional<std::string>& currentApp() const { return currentApp_; }
  // Learned words not yet in the dictionary file because the file could not be read.
  const std::vector<std::string>& unsavedWords() const { return unsavedWords_; }

  explicit SorimInputController(ControllerContext& context);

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
  // Records a correction's failure and a sample in the error log.
  static void log(ControllerContext& context, const SpellOutcome& outcome, SpellEngine engine,
                  const std::string& original);
  void saveLearnedWords();
  void openDictionary();
  Settings settings() const { return Settings(context_.defaults); }

  ControllerContext& context_;
  SentenceBuffer buffer_;
  std::optional<std::string> currentApp_;
  bool toggleKeyDown_ = false;
  bool keyPressedDuringToggle_ = false;
  Problem lastProblem_{"", -1e300};
  std::vector<std::string> unsavedWords_;
};

}  // namespace sorim
