#include "app/input/input_controller.h"

#include <algorithm>
#include <utility>

#include "app/input/mode_hud.h"
#include "app/input/update_hooks.h"

namespace sorim {
namespace {

constexpr double kUpdateNoticeSeconds = 2;

}  // namespace

std::shared_ptr<SorimInputController> SorimInputController::create(ControllerContext& context) {
  auto controller = std::make_shared<SorimInputController>(context);
  controller->session_.owner = controller;
  return controller;
}

SorimInputController::SorimInputController(ControllerContext& context)
    : context_(context), session_(context.classifier) {}

bool SorimInputController::handle(const platform::KeyEvent& event, const Client& client) {
  // The settings as they are when the key comes: another process's change counts from the next.
  const platform::DefaultsStore::ReadBatch batch(context_.defaults);
  const bool consumed = client && route(event, client) == Handled::accepted;
  // The application acts on the key (types it, moves the caret): what was inserted last is no
  // longer known to end at the caret.
  if (!consumed && client && event.type == platform::EventType::keyDown) {
    session_.lastInserted.clear();
  }
  dictionary_.saveLearned();
  return consumed;
}

Handled SorimInputController::route(const platform::KeyEvent& event, const Client& client) {
  if (event.type == platform::EventType::flagsChanged) {
    // The Hanja handler first, as for key-down events: Right Control alone may be its key.
    if (const Handled hanja = hanja_.processFlags(event, client); hanja != Handled::noop) {
      return hanja;
    }
    return toggle_.processFlags(event, *client);
  }
  if (event.type != platform::EventType::keyDown) return Handled::rejected;
  const KeyContext key = beginKey(client);
  for (KeyHandler* handler : keyHandlers_) {
    const Handled result = handler->processKey(event, *client, key);
    if (result != Handled::noop) return result;
  }
  return Handled::rejected;
}

KeyContext SorimInputController::beginKey(const Client& client) {
  session_.keyPressedDuringToggle = true;
  if (context_.updates) context_.updates->setLastKeyAt(context_.main.now());
  KeyContext key{Settings(context_.defaults), false, client};
  session_.buffer.setProtectCode(key.settings.protectCode());
  key.spellOn = key.settings.spellEnabled() && spelling_.usable(key.settings);
  if (!key.spellOn) session_.flushCommitted(*client);
  return key;
}

void SorimInputController::commitComposition(const Client& client) {
  if (!client) return;
  hanja_.cancel();
  // Exactly what the user sees goes into the document: finishing the word now could read it
  // otherwise ("hello 하" shown, "hello gk" finished), and the client may already have taken the
  // shown text.
  const std::string shown = session_.takeShownMarked();
  if (!session_.buffer.isEmpty()) session_.buffer.takeAll();
  if (!shown.empty()) client->insertText(shown, {platform::TextRange::kNotFound, 0});
  // The caret may move with the composition's end (a click does): an undo from here on must
  // read the document.
  session_.lastInserted.clear();
  dictionary_.saveLearned();
}

void SorimInputController::activateServer(const Client& client) {
  TypingSession& typing = session_.buffer.session();
  // A field starts afresh: digits typed into another one say nothing about the next word here.
  if (session_.buffer.isEmpty()) typing.setAfterDigits(false);
  dictionary_.load();
  // Which correction engine is usable is asked in the background; the key path and the menu
  // use the answers remembered, never waiting for the keychain.
  spelling_.refreshEngineAnswers([this] { menu_.engineAnswerArrived(); });

  if (context_.updates) {
    if (auto version = context_.updates->takeJustUpdated(); version && client) {
      context_.hud.show("업데이트됨 · " + *version, *client, kUpdateNoticeSeconds);
    }
  }

  session_.programHidden = client && client->programHidden();
  std::optional<std::string> id = client ? client->bundleIdentifier() : std::nullopt;
  if (id == session_.currentApp) return;
  session_.currentApp = id;
  const auto apps = Settings(context_.defaults).englishApps();
  const bool english = id && std::find(apps.begin(), apps.end(), *id) != apps.end();
  typing.setMode(english ? InputMode::english : InputMode::automatic);
}

}  // namespace sorim
