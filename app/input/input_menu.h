// The input menu: the input mode, per-application English, the toggle key, the Hanja key, the
// spelling choices, the correction engine's line, the user dictionary, problem reports and the
// about window. Each item carries a tag; an action stores the choice in the settings or opens
// what the item names.
// Example: the check item "맞춤법 교정" is tagged kSpellEnabled; its action with checked=false
// stores spell.enabled = false.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/input/controller_context.h"
#include "app/input/input_session.h"
#include "app/input/key_handler.h"
#include "app/input/spelling_hooks.h"
#include "app/input/user_dictionary.h"
#include "platform/input_host.h"

namespace sorim {

// Menu tags.
enum MenuTag : int {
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

class InputMenu {
 public:
  InputMenu(InputSession& session, ControllerContext& context, SpellingHooks& spelling,
            UserDictionary& dictionary)
      : session_(session), context_(context), spelling_(spelling), dictionary_(dictionary) {}

  // A freshly built menu; what it shows is remembered for the actions that follow.
  std::vector<platform::MenuItem> items();
  // The action of the item: accepted, or noop for a tag no item has. An action means the user
  // opened the menu last built: a setup hint it held has been seen and is not shown again. A
  // check item stores the state the user chose: `checked` as the panel reports it after the
  // click, or, when the panel does not say, the opposite of what the menu last built showed.
  Handled act(int tag, std::optional<bool> checked);
  // Runs `changed` (the host shows the menu again) when the engine line differs from the one
  // of the menu last built. Empty: nobody is told.
  void setChangedHandler(std::function<void()> changed) { changed_ = std::move(changed); }
  // A background answer arrived that may change the engine line.
  void engineAnswerArrived();

 private:
  // Opens a window after the menu has closed, on the main queue.
  void openWindow(void (AppWindows::*open)(), const char* what);

  InputSession& session_;
  ControllerContext& context_;
  SpellingHooks& spelling_;
  UserDictionary& dictionary_;
  std::function<void()> changed_;
  std::optional<std::string> shownEngineLine_;  // the engine line of the menu last built
  std::map<int, bool> shownChecks_;             // the check items of the menu last built
  bool shownSetupHint_ = false;                  // that line told how to set up an engine
};

}  // namespace sorim
