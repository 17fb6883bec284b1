#include "hosts/ibus/sorim_engine.h"

#include <ibus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hosts/ibus/key_path.h"
#include "hosts/common/x11_keys.h"
#include "hosts/ibus/property_menu.h"
#include "text/utf8.h"

namespace sorim::ibus {
namespace {

// A key event as IBus delivered it.
struct KeyEvent {
  guint keyval;
  guint keycode;
  guint modifiers;
};

// What an engine saw of another engine of the process when it was created.
struct SeenAtCreation {
  IBusEngine* engine;
  uint64_t keys;                             // how many keys the other had got by then
  std::optional<uint64_t> compositionStart;  // the first key of the composition it held
  bool preeditCommittedAtSwitch;             // IBus puts the preedit it showed into the document
};

// The C++ side of one engine.
struct EngineState {
  EngineHost* host;
  uint64_t serial;  // the host's count of engines created, this one included
  std::shared_ptr<IBusInputClient> client;
  std::shared_ptr<SorimInputController> controller;
  std::vector<platform::MenuItem> shownMenu;
  bool menuShown = false;
  guint menuTimer = 0;  // the registration a focus-in asked for, still to come
  // The input context that has the focus ("" when IBus did not say), and the one whose
  // composition stayed in the controller when it lost the focus (a client that drops text
  // while unfocused).
  std::string focusedPath;
  std::optional<std::string> keptFor;
  // IBus's own input context has the focus: the one it focuses while no program's field has it
  // (between two windows), which is no field of anybody's.
  bool onDaemonContext = false;
  // Text taken from a kept composition when another field took the focus, by input context:
  // it is committed when that context has the focus again.
  std::map<std::string, std::string> heldText;

  // The last keys this engine got (journalBase is the number of the first one kept), the number
  // of the key that began the composition it holds, and the context it last lost the focus of
  // ("" when IBus did not say which) with the host's count of engines created by then: what
  // another engine needs to carry on with the keys when it takes that context over.
  std::deque<KeyEvent> journal;
  uint64_t journalBase = 0;
  std::optional<uint64_t> compositionStart;
  std::optional<std::string> lostPath;
  uint64_t lostAt = 0;
  // Before its first focus: the other engines as this one saw them when it was created; then
  // the keys taken over from one of them, to be typed again here before anything else.
  bool focused = false;
  bool onProgram = false;  // a program's input context has the focus now
  std::vector<SeenAtCreation> seenAtCreation;
  std::vector<KeyEvent> takenOver;
};

// Enough for a long sentence held for correction (presses and releases).
constexpr size_t kJournalKeys = 1024;

}  // namespace
}  // namespace sorim::ibus

struct SorimEngine {
  IBusEngine parent;
  sorim::ibus::EngineState* state;
};

struct SorimEngineClass {
  IBusEngineClass parent;
};

G_DEFINE_TYPE(SorimEngine, sorim_engine, IBUS_TYPE_ENGINE)

namespace sorim::ibus {
namespace {

// With SORIM_IBUS_TRACE set, every call IBus makes on the engine is written to standard error
// (the daemon's log), to see what a program announces and when.
void trace(const std::string& line) {
  static const bool on = std::getenv("SORIM_IBUS_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "sorim-trace: %s\n", line.c_str());
}

SorimEngine* asSorim(IBusEngine* engine) { return reinterpret_cast<SorimEngine*>(engine); }

EngineState* stateOf(IBusEngine* engine) { return asSorim(engine)->state; }

// Registers a fresh property list when forced or when the menu changed since it was shown.
// Building the menu reads the settings and asks which correction engine is usable, so it happens
// at focus-in, after a menu action and when a key changed the input mode, never for every key.
void showMenu(IBusEngine* engine, bool force) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  if (!force && state->menuTimer != 0) return;  // the coming registration shows the menu as it is
  auto items = state->controller->menu();
  if (!force && state->menuShown && items == state->shownMenu) return;
  ibus_engine_register_properties(engine, buildPropertyList(items));
  state->shownMenu = std::move(items);
  state->menuShown = true;
}

// At a focus-in the menu is registered a moment later rather than at once: the daemon takes
// some milliseconds to take a property list in, and keys typed as soon as the engine was
// selected would wait behind it. A focus-out before then registers it first.
constexpr guint kMenuDelayMs = 50;

void showMenuSoon(IBusEngine* engine) {
  EngineState* state = stateOf(engine);
  if (state == nullptr || state->menuTimer != 0) return;
  state->menuTimer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kMenuDelayMs,
      +[](gpointer data) -> gboolean {
        auto* shown = static_cast<IBusEngine*>(data);
        if (EngineState* current = stateOf(shown)) {  // none once the engine is destroyed
          current->menuTimer = 0;
          showMenu(shown, true);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(engine), g_object_unref);
}

void showPendingMenu(IBusEngine* engine) {
  EngineState* state = stateOf(engine);
  if (state == nullptr || state->menuTimer == 0) return;
  g_source_remove(std::exchange(state->menuTimer, 0));
  showMenu(engine, true);
}

// IBus before 1.5.28 sends surrounding text only once the engine has asked for it, and an
// engine asks by reading it; Qt starts sending it only when asked. The engine asks as soon as
// the client can: the first undo in a field needs the text, and telling Qt's own commit of the
// preedit from an application's reset needs every change of it.
void askForSurroundingText(IBusEngine* engine) {
  if ((engine->client_capabilities & IBUS_CAP_SURROUNDING_TEXT) == 0) return;
  IBusText* text = nullptr;
  guint cursor = 0;
  guint anchor = 0;
  ibus_engine_get_surrounding_text(engine, &text, &cursor, &anchor);
}

// One key through the controller, kept in the journal; the menu shown again when the key
// changed the mode (one look at the settings for both).
gboolean handleKey(IBusEngine* engine, EngineState* state, const KeyEvent& key) {
  const platform::DefaultsStore::ReadBatch batch(state->host->context.defaults);
  const bool wasEmpty = state->controller->buffer().isEmpty();
  const uint64_t number = state->journalBase + state->journal.size();
  state->journal.push_back(key);
  if (state->journal.size() > kJournalKeys) {
    state->journal.pop_front();
    ++state->journalBase;
  }
  const KeyPathResult result =
      runKeyPath(*state->controller, state->client, key.keyval, key.modifiers);
  if ((key.modifiers & IBUS_RELEASE_MASK) == 0) {
    trace("key " + std::to_string(key.keyval) +
          (result.forward ? " forwarded" : result.consumed ? "" : " passed on"));
  }
  if (state->controller->buffer().isEmpty()) {
    state->compositionStart.reset();
  } else if (wasEmpty || !state->compositionStart) {
    state->compositionStart = number;
  }
  if (result.modeChanged) showMenu(engine, false);
  if (result.forward) ibus_engine_forward_key_event(engine, key.keyval, key.keycode, key.modifiers);
  return result.consumed ? TRUE : FALSE;
}

// A program that selects the engine its context already has makes IBus create another engine
// here and, once it exists, switch the context off the old one and onto it: from the moment the
// new engine was created, what the old one sends (the preedit and commits of the keys it still
// got) reaches nobody. So an engine whose first focus is a context that another engine lost
// after this one was created (or a context that IBus did not name to the other, as it does not
// at an engine's first focus) carries on with that engine's keys since then, and with the
// composition they continue unless IBus committed its preedit at the switch (the commit mode).
// The keys are typed again here before anything else (typeTakenOver), once the client's
// capabilities are known or at the first event that needs the composition.
void takeOver(EngineState* state, const std::string& path) {
  const auto seen = std::exchange(state->seenAtCreation, {});
  if (path.empty()) return;
  const auto& live = state->host->engines;
  for (const SeenAtCreation& other : seen) {
    if (std::find(live.begin(), live.end(), other.engine) == live.end()) continue;
    EngineState* from = stateOf(other.engine);
    if (from == nullptr || from->onProgram || !from->lostPath ||
        (!from->lostPath->empty() && *from->lostPath != path) || from->lostAt < state->serial) {
      continue;
    }
    from->lostPath.reset();
    const uint64_t first = other.compositionStart && !other.preeditCommittedAtSwitch
                               ? *other.compositionStart
                               : other.keys;
    if (first < from->journalBase) return;  // more than the journal holds: nothing is typed again
    const auto start = from->journal.begin() + static_cast<ptrdiff_t>(first - from->journalBase);
    state->takenOver.assign(start, from->journal.end());
    // The composition goes on here: the old engine no longer keeps it for the context.
    if (from->keptFor) {
      from->keptFor.reset();
      from->client->setCapturing(true);
      from->controller->commitComposition(from->client);
      from->client->setCapturing(false);
      (void)from->client->takeCaptured();
      from->compositionStart.reset();
    }
    return;
  }
}

void typeTakenOver(IBusEngine* engine) {
  EngineState* state = stateOf(engine);
  if (state == nullptr || state->takenOver.empty()) return;
  trace("typing " + std::to_string(state->takenOver.size()) + " key events taken over");
  for (const KeyEvent& key : std::exchange(state->takenOver, {})) handleKey(engine, state, key);
}

// The client name of the input context IBus focuses while no program's field has the focus.
constexpr const char* kDaemonContextName = "fake";

// The focus came to the input context `path` of the client `clientName`. What the engine knows
// of a client is decided afresh at each focus, from what it announces now. A composition kept
// for this context is shown again; one kept for another context is set aside for that one.
void gainFocus(IBusEngine* engine, std::string path, std::string clientName) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  if (!std::exchange(state->focused, true)) takeOver(state, path);
  state->onDaemonContext = clientName == kDaemonContextName;
  state->onProgram = !state->onDaemonContext;
  state->lostPath.reset();
  if (state->onDaemonContext) {
    showMenuSoon(engine);  // the menu stays registered between two windows, as before
    return;
  }
  if (state->keptFor && *state->keptFor != path) {
    state->client->setCapturing(true);
    state->controller->commitComposition(state->client);
    state->client->setCapturing(false);
    if (std::string text = state->client->takeCaptured(); !text.empty()) {
      // Contexts of programs that ended never come back: only a few are remembered.
      constexpr size_t kHeldContexts = 16;
      if (state->heldText.size() >= kHeldContexts && !state->heldText.contains(*state->keptFor)) {
        state->heldText.erase(state->heldText.begin());
      }
      state->heldText[*state->keptFor] += text;
    }
    state->keptFor.reset();
  }
  state->focusedPath = path;
  state->client->setContextPath(path);
  state->client->focusChanged(std::move(clientName));
  state->controller->activateServer(state->client);
  askForSurroundingText(engine);
  if (state->keptFor) {
    state->keptFor.reset();
    state->controller->updateMarked(*state->client);
  } else if (const auto held = state->heldText.find(path); held != state->heldText.end()) {
    const std::string text = std::move(held->second);
    state->heldText.erase(held);
    state->client->insertText(text, {});
  }
  showMenuSoon(engine);
}

// IBus sends a client's capabilities after its focus when they differ from the previous
// client's: a client that follows one without surrounding text (a terminal over XIM) is asked
// here, as its focus came while the engine still held the terminal's capabilities.
void setCapabilities(IBusEngine* engine, guint capabilities) {
  trace("capabilities " + std::to_string(capabilities));
  IBUS_ENGINE_CLASS(sorim_engine_parent_class)->set_capabilities(engine, capabilities);
  askForSurroundingText(engine);
  typeTakenOver(engine);
}

// The composition ends (the focus leaves the context, the engine is switched off): exactly the
// text shown goes into the field, committed by the engine or, where the client or IBus does it,
// only forgotten. A client that drops text while unfocused keeps the composition for the
// field's next focus instead.
void handOver(IBusEngine* engine, bool focusOut) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  typeTakenOver(engine);
  if (focusOut) showPendingMenu(engine);
  if (focusOut && state->onProgram) {
    state->lostPath = state->focusedPath;
    state->lostAt = state->host->created;
  }
  if (focusOut) state->onProgram = false;
  if (focusOut && std::exchange(state->onDaemonContext, false)) return;
  if (focusOut && state->client->behaviour().atFocusOut == Committer::nextFocus) {
    if (!state->controller->buffer().isEmpty()) state->keptFor = state->focusedPath;
    return;
  }
  state->client->setHandingOver(!state->client->engineCommitsAtHandOver());
  state->controller->commitComposition(state->client);
  state->client->setHandingOver(false);
  if (state->controller->buffer().isEmpty()) state->compositionStart.reset();
}

gboolean processKeyEvent(IBusEngine* engine, guint keyval, guint keycode, guint modifiers) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return FALSE;
  typeTakenOver(engine);
  return handleKey(engine, state, {keyval, keycode, modifiers});
}

void focusIn(IBusEngine* engine) {
  trace("focus-in");
  gainFocus(engine, "", "");
}

void focusInId(IBusEngine* engine, const gchar* objectPath, const gchar* client) {
  trace(std::string("focus-in ") + (objectPath ? objectPath : "") + " client [" + (client ? client : "") +
        "] caps " + std::to_string(engine->client_capabilities));
  gainFocus(engine, objectPath ? objectPath : "", client ? client : "");
}

void focusOut(IBusEngine* engine) {
  trace("focus-out");
  handOver(engine, true);
}

void focusOutId(IBusEngine* engine, const gchar* objectPath) {
  trace(std::string("focus-out ") + (objectPath ? objectPath : ""));
  handOver(engine, true);
}

void setSurroundingText(IBusEngine* engine, IBusText* text, guint cursor, guint anchor) {
  trace(std::string("surrounding [") + (text ? ibus_text_get_text(text) : "(none)") + "] cursor " +
        std::to_string(cursor) + " anchor " + std::to_string(anchor));
  IBUS_ENGINE_CLASS(sorim_engine_parent_class)->set_surrounding_text(engine, text, cursor, anchor);
  if (EngineState* state = stateOf(engine)) {
    state->client->surroundingReported();
    state->client->surroundingChanged();
  }
}

void setCursorLocation(IBusEngine* engine, gint x, gint y, gint w, gint h) {
  trace("cursor " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
        std::to_string(h));
  IBUS_ENGINE_CLASS(sorim_engine_parent_class)->set_cursor_location(engine, x, y, w, h);
}

void reset(IBusEngine* engine) {
  trace("reset");
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  typeTakenOver(engine);
  const bool took = state->client->documentTookPreedit();
  if (took) state->client->rememberWordTakenAtReset();
  const bool engineCommits = state->client->engineCommitsAtReset() && !took;
  trace(std::string("reset: the engine commits: ") + (engineCommits ? "yes" : "no"));
  state->client->setHandingOver(!engineCommits);
  state->controller->commitComposition(state->client);
  state->client->setHandingOver(false);
  if (state->controller->buffer().isEmpty()) state->compositionStart.reset();
}

void disable(IBusEngine* engine) { handOver(engine, false); }

void propertyActivate(IBusEngine* engine, const gchar* name, guint propState) {
  EngineState* state = stateOf(engine);
  if (state == nullptr || name == nullptr) return;
  const auto tag = tagOfPropertyKey(name);
  if (!tag) return;
  // A panel reports both sides of a radio change; only the item being chosen acts. A check item
  // takes the state the panel shows after the click.
  std::optional<bool> checked;
  for (const auto& item : state->shownMenu) {
    if (item.tag != *tag) continue;
    if (item.kind == platform::MenuItem::Kind::radio && propState == PROP_STATE_UNCHECKED) return;
    if (item.kind == platform::MenuItem::Kind::check) checked = propState == PROP_STATE_CHECKED;
  }
  state->controller->menuAction(*tag, checked);
  showMenu(engine, true);
}

// A click on an entry of the lookup table chooses it, as its number key would.
void candidateClicked(IBusEngine* engine, guint index, guint button, guint modifiers) {
  (void)button;
  (void)modifiers;
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  state->controller->hanja().clicked(index);
}

// The panel's page and cursor buttons act as the keys that move through the list.
void listKeyFromPanel(IBusEngine* engine, char32_t offset) {
  EngineState* state = stateOf(engine);
  if (state == nullptr || !state->controller->hanja().active()) return;
  const platform::KeyEvent event{platform::EventType::keyDown, platform::KeyCode::other,
                                 platform::Modifiers::none,
                                 utf8::encode(host::kFunctionKeyBase + offset)};
  state->controller->handle(event, state->client);
}
void pageUp(IBusEngine* engine) { listKeyFromPanel(engine, 0x2C); }
void pageDown(IBusEngine* engine) { listKeyFromPanel(engine, 0x2D); }
void cursorUp(IBusEngine* engine) { listKeyFromPanel(engine, 0x00); }
void cursorDown(IBusEngine* engine) { listKeyFromPanel(engine, 0x01); }

void destroyState(IBusEngine* engine) {
  SorimEngine* self = asSorim(engine);
  if (self->state == nullptr) return;
  auto& live = self->state->host->engines;
  live.erase(std::remove(live.begin(), live.end(), engine), live.end());
  self->state->client->detach();
  self->state->controller->setMenuChangedHandler(nullptr);
  delete self->state;
  self->state = nullptr;
}

void destroy(IBusObject* object) {
  destroyState(IBUS_ENGINE(object));
  IBUS_OBJECT_CLASS(sorim_engine_parent_class)->destroy(object);
}

IBusEngine* createEngine(IBusFactory* factory, const gchar* engineName, gpointer data) {
  static guint serial = 0;
  auto* host = static_cast<EngineHost*>(data);
  const std::string path = "/org/freedesktop/IBus/Engine/sorim/" + std::to_string(++serial);
  auto* engine = static_cast<IBusEngine*>(g_object_new(
      engineType(), "engine-name", engineName, "object-path", path.c_str(), "connection",
      ibus_service_get_connection(IBUS_SERVICE(factory)), "has-focus-id", TRUE, nullptr));
  auto* state = new EngineState;
  state->host = host;
  state->serial = ++host->created;
  for (IBusEngine* other : host->engines) {
    const EngineState* o = stateOf(other);
    if (o == nullptr) continue;
    state->seenAtCreation.push_back(
        {other, o->journalBase + o->journal.size(),
         o->controller->buffer().isEmpty() ? std::nullopt : o->compositionStart,
         o->onProgram && o->client->preeditCommittedAtSwitch()});
  }
  host->engines.push_back(engine);
  state->client = std::make_shared<IBusInputClient>(engine, host->screenHeight);
  state->controller = SorimInputController::create(host->context);
  // The menu of an engine without focus is registered again at its focus-in.
  state->controller->setMenuChangedHandler([engine] {
    if (engine->has_focus) showMenu(engine, false);
  });
  asSorim(engine)->state = state;
  return engine;
}

}  // namespace

GType engineType() { return sorim_engine_get_type(); }

void addEngineToFactory(IBusFactory* factory, const char* engineName, EngineHost& host) {
  ibus_factory_add_engine(factory, engineName, engineType());
  g_signal_connect(factory, "create-engine", G_CALLBACK(createEngine), &host);
}

}  // namespace sorim::ibus

static void sorim_engine_init(SorimEngine* self) { self->state = nullptr; }

static void sorim_engine_class_init(SorimEngineClass* klass) {
  IBUS_OBJECT_CLASS(klass)->destroy = sorim::ibus::destroy;
  IBusEngineClass* engine = IBUS_ENGINE_CLASS(klass);
  engine->process_key_event = sorim::ibus::processKeyEvent;
  engine->focus_in = sorim::ibus::focusIn;
  engine->focus_in_id = sorim::ibus::focusInId;
  engine->focus_out = sorim::ibus::focusOut;
  engine->focus_out_id = sorim::ibus::focusOutId;
  engine->reset = sorim::ibus::reset;
  engine->disable = sorim::ibus::disable;
  engine->property_activate = sorim::ibus::propertyActivate;
  engine->candidate_clicked = sorim::ibus::candidateClicked;
  engine->page_up = sorim::ibus::pageUp;
  engine->page_down = sorim::ibus::pageDown;
  engine->cursor_up = sorim::ibus::cursorUp;
  engine->cursor_down = sorim::ibus::cursorDown;
  engine->set_capabilities = sorim::ibus::setCapabilities;
  engine->set_surrounding_text = sorim::ibus::setSurroundingText;
  engine->set_cursor_location = sorim::ibus::setCursorLocation;
}
