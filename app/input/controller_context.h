// What every input controller of the process shares: the collaborators the host builds once
// (main queue, settings store, log, classifier, correction, indicator, windows, updater, Hanja
// tables) and the dictionary file's place. Every part of a controller reaches them through this
// struct.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/langid/intent_classifier.h"
#include "platform/dispatch.h"
#include "platform/defaults_store.h"
#include "platform/system_log.h"
#include "spell/spell_checker.h"

namespace sorim {

class AppWindows;
class CorrectionLog;
class HanjaTables;
class ModeHUD;
class UpdateHooks;
namespace platform {
class Workspace;
}

// Everything it refers to outlives every controller. Optional collaborators may be null:
// without an error log nothing is recorded, without an updater there is no update notice,
// without windows the menu items that open them only write to the log.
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

}  // namespace sorim
