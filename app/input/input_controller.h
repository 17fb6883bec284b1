// The input controller: one per client session of the input-method framework, and the one
// place where its key events, focus changes and menu actions enter. It is a small router: each
// key-down event goes through the key handlers in turn (the Hanja key and its list, shortcuts,
// the mode toggle, the spelling hooks at a sentence's end, the typing keys) until one takes it,
// all working on one shared session state; the words the session learned are then saved to the
// user dictionary.
// Example: keys d k s s u d, then Space with correction off: "안녕 " is inserted into the client
// and the marked text is empty.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/input/controller_context.h"
#include "app/input/hanja_handler.h"
#include "app/input/input_menu.h"
#include "app/input/input_session.h"
#include "app/input/key_handler.h"
#include "app/input/mode_toggle.h"
#include "app/input/shortcut_keys.h"
#include "app/input/spelling_hooks.h"
#include "app/input/typing_keys.h"
#include "app/input/user_dictionary.h"
#include "platform/input_host.h"

namespace sorim {

class SorimInputController : public std::enable_shared_from_this<SorimInputController> {
 public:
  using Client = std::shared_ptr<platform::InputClient>;
  using Item = MenuTag;
  using enum MenuTag;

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
  // Shows the buffer again as marked text (a composition kept through a focus change).
  void updateMarked(platform::InputClient& client) { session_.updateMarked(client); }
  // A freshly built input menu.
  std::vector<platform::MenuItem> menu() { return menu_.items(); }
  // The action of every menu item; unknown tags do nothing (see InputMenu::act).
  void menuAction(int tag, std::optional<bool> checked = std::nullopt) {
    (void)menu_.act(tag, checked);
  }
  // Called on the main queue when an answer from the background (the local model server's,
  // the keychain's) changed what the menu last built would show: the host shows menu() again.
  // Empty: nobody is told.
  void setMenuChangedHandler(std::function<void()> handler) {
    menu_.setChangedHandler(std::move(handler));
  }

  // --- What tests and the hosts read.
  std::string engineSummary() const { return spelling_.engineSummary(); }
  static constexpr double kKeyPresenceSeconds = SpellingHooks::kKeyPresenceSeconds;
  SentenceBuffer& buffer() { return session_.buffer; }
  const SentenceBuffer& buffer() const { return session_.buffer; }
  // Learned words that could not be written to the dictionary file yet.
  const std::vector<std::string>& unsavedWords() const { return dictionary_.unsavedWords(); }
  const std::optional<std::string>& currentApp() const { return session_.currentApp; }
  // The Hanja list: the hosts pass it the clicks and page buttons of the framework's list.
  HanjaHandler& hanja() { return hanja_; }

  explicit SorimInputController(ControllerContext& context);

 private:
  // The key path of a conforming client.
  Handled route(const platform::KeyEvent& event, const Client& client);
  // What every key-down settles before the handlers run.
  KeyContext beginKey(const Client& client);

  ControllerContext& context_;
  InputSession session_;
  UserDictionary dictionary_{session_, context_};
  SpellingHooks spelling_{session_, context_};
  ShortcutKeys shortcuts_{session_};
  ModeToggle toggle_{session_, context_};
  TypingKeys typing_{session_, spelling_};
  InputMenu menu_{session_, context_, spelling_, dictionary_};
  HanjaHandler hanja_{session_, context_, spelling_,
                      [this](const platform::KeyEvent& event, const Client& client) {
                        handle(event, client);
                      }};
  // The key-down path, asked in this order; the first answer that is not noop is the key's. A
  // new kind of key joins as one more member and one more entry here, placed before the
  // handlers whose keys it must see first, as the Hanja list sees every key while it is shown.
  std::vector<KeyHandler*> keyHandlers_{&hanja_, &shortcuts_, &toggle_, &spelling_, &typing_};
};

}  // namespace sorim
