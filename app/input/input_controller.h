// The input controller: one per client session of the input-method framework. It turns key
// events into operations of its sentence buffer, mirrors the buffer's display as marked text and
// inserts what the buffer has committed; it runs the manual language toggles, undo, the
// spelling hooks at the end of a sentence and while typing, the input menu, and saves the words
// the typing session learned to the user dictionary file. The Hanja key's handler (hanja_handler.h)
// is asked first about every key.
// Example: keys d k s s u d, then Space with correction off: "안녕 " is inserted into the client
// and the marked text is empty.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/input/hanja_handler.h"
#include "app/settings.h"
#include "engine/langid/intent_classifier.h"
#include "engine/typing/sentence_buffer.h"
#include "platform/dispatch.h"
#include "platform/file_io.h"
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
  // The Hanja and symbol tables; without them the Hanja key is an ordinary key.
  HanjaTables* hanja = nullptr;
  // That learned words cannot be written (a read-only folder) has been said.
  bool userWordsSaveFailureTold = false;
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
    kHanjaKeyF9 = 45,
    kHanjaKeyRightControl = 46,
    kHanjaKeyOff = 47,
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

  // True when the event was consumed; false hands it on to the application.
  bool handle(const platform::KeyEvent& event, const Client& client);
  // The client became active: forgets digits typed last into another field (an empty buffer
  // starts afresh), reloads the user dictionary, asks the local model server again in
  // the background (unless a cloud engine is chosen by name) and, when that was last asked over
  // a minute ago, whether each provider has a key; shows a just-installed update once and
  // applies per-application English.
  void activateServer(const Client& client);
  // Ends the composition (focus change, application switch, reset): the marked text as last
  // shown is inserted, and the buffer is emptied.
  void commitComposition(const Client& client);
  // A freshly built input menu.
  std::vector<platform::MenuItem> menu();
  // The action of every menu item; unknown tags do nothing. An action means the user opened
  // the menu last built: a setup hint it held has been seen and is not shown again. A check
  // item stores the state the user chose: `checked` as the panel reports it after the click,
  // or, when the panel does not say, the opposite of what the menu last built showed (another
  // program may have changed the setting since: a click never stores the opposite of what the
  // user saw happen).
  void menuAction(int tag, std::optional<bool> checked = std::nullopt);
  // Called on the main queue when an answer from the background (the local model server's,
  // the keychain's) changed what the menu last built would show: the host shows menu() again.
  // Empty: nobody is told.
  void setMenuChangedHandler(std::function<void()> handler) { menuChanged_ = std::move(handler); }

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
  // The one-line summary of the correction engine for the menu. Without a usable engine it also
  // tells how to set one up, until the user has seen that once in the menu.
  std::string engineSummary() const;
  // How long whether each provider has a key is trusted before activation asks again.
  static constexpr double kKeyPresenceSeconds = 60;

  // Whether sentences are held for correction now (correction on, with a usable engine).
  bool correctionOn() const;
  HanjaHandler& hanja() { return hanja_; }

  SentenceBuffer& buffer() { return buffer_; }
  const SentenceBuffer& buffer() const { return buffer_; }
  // Learned words that could not be written to the dictionary file yet.
  const std::vector<std::string>& unsavedWords() const { return unsavedWords_; }
  const std::optional<std::string>& currentApp() const { return currentApp_; }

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
  // Whether the engine the settings name can be resolved now.
  bool correctionUsable(const Settings& s) const;
  // Asks, in the background, what decides the usable engine; an answer that changes the menu's
  // engine line reaches menuChanged_.
  void refreshEngineAnswers();
  // On the main queue, after a background answer.
  void engineAnswerArrived();
  // Records a correction's failure and a sample in the error log.
  static void log(ControllerContext& context, const SpellOutcome& outcome, SpellEngine engine,
                  const std::string& original);
  // Reads the user dictionary into the session when the file changed since it was last read.
  void loadUserWords();
  // Adds the words the session learned to the dictionary file at once.
  void saveLearnedWords();
  // Inserts the text in place of the marked text.
  void insertAtMarkedText(platform::InputClient& client, const std::string& text);
  // Adds the words, and those an earlier attempt could not write, to the file.
  void saveWords(std::vector<std::string> words);
  void openDictionary();
  Settings settings() const { return Settings(context_.defaults); }

  ControllerContext& context_;
  SentenceBuffer buffer_;
  HanjaHandler hanja_{context_};
  std::optional<std::string> currentApp_;
  bool programHidden_ = false;  // the framework can never name the application
  bool toggleKeyDown_ = false;
  bool keyPressedDuringToggle_ = false;
  Problem lastProblem_{"", -1e300};
  std::vector<std::string> unsavedWords_;
  std::string shownMarked_;  // the marked text the client shows now
  // The text inserted last, while the caret is known to be just after it: cleared when a key
  // goes on to the application or the composition ends (focus change, click, reset).
  std::string lastInserted_;
  // The decision a Control+Z could not undo in the document: it kept the text, once.
  std::optional<UndoInfo> declinedUndo_;
  bool userWordsLoaded_ = false;
  bool saveRetryScheduled_ = false;  // learned words are tried again after a busy lock
  std::function<void()> menuChanged_;
  std::optional<std::string> shownEngineLine_;  // the engine line of the menu last built
  std::map<int, bool> shownChecks_;             // the check items of the menu last built
  bool shownSetupHint_ = false;                  // that line told how to set up an engine
  platform::FileStamp userWordsStamp_;  // of the dictionary file the session's words came from
};

}  // namespace sorim
