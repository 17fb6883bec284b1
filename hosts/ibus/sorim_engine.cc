#include "hosts/ibus/sorim_engine.h"

#include <ibus.h>

#include <cstdio>
#include <cstdlib>
#include <map>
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

// The C++ side of one engine.
struct EngineState {
  std::shared_ptr<IBusInputClient> client;
  std::shared_ptr<SorimInputController> controller;
  std::vector<platform::MenuItem> shownMenu;
  bool menuShown = false;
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
};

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
  auto items = state->controller->menu();
  if (!force && state->menuShown && items == state->shownMenu) return;
  ibus_engine_register_properties(engine, buildPropertyList(items));
  state->shownMenu = std::move(items);
  state->menuShown = true;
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

// The client name of the input context IBus focuses while no program's field has the focus.
constexpr const char* kDaemonContextName = "fake";

// The focus came to the input context `path` of the client `clientName`. What the engine knows
// of a client is decided afresh at each focus, from what it announces now. A composition kept
// for this context is shown again; one kept for another context is set aside for that one.
void gainFocus(IBusEngine* engine, std::string path, std::string clientName) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  state->onDaemonContext = clientName == kDaemonContextName;
  if (state->onDaemonContext) {
    showMenu(engine, true);  // the menu stays registered between two windows, as before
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
  showMenu(engine, true);
}

// IBus sends a client's capabilities after its focus when they differ from the previous
// client's: a client that follows one without surrounding text (a terminal over XIM) is asked
// here, as its focus came while the engine still held the terminal's capabilities.
void setCapabilities(IBusEngine* engine, guint capabilities) {
  trace("capabilities " + std::to_string(capabilities));
  IBUS_ENGINE_CLASS(sorim_engine_parent_class)->set_capabilities(engine, capabilities);
  askForSurroundingText(engine);
}

// The composition ends (the focus leaves the context, the engine is switched off): exactly the
// text shown goes into the field, committed by the engine or, where the client or IBus does it,
// only forgotten. A client that drops text while unfocused keeps the composition for the
// field's next focus instead.
void handOver(IBusEngine* engine, bool focusOut) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  if (focusOut && std::exchange(state->onDaemonContext, false)) return;
  if (focusOut && state->client->behaviour().atFocusOut == Committer::nextFocus) {
    if (!state->controller->buffer().isEmpty()) state->keptFor = state->focusedPath;
    return;
  }
  state->client->setHandingOver(!state->client->engineCommitsAtHandOver());
  state->controller->commitComposition(state->client);
  state->client->setHandingOver(false);
}

gboolean processKeyEvent(IBusEngine* engine, guint keyval, guint keycode, guint modifiers) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return FALSE;
  if ((modifiers & IBUS_RELEASE_MASK) == 0) trace("key " + std::to_string(keyval));
  const KeyPathResult result = runKeyPath(*state->controller, state->client, keyval, modifiers);
  if (result.modeChanged) showMenu(engine, false);
  if (result.forward) ibus_engine_forward_key_event(engine, keyval, keycode, modifiers);
  return result.consumed ? TRUE : FALSE;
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
  const bool took = state->client->documentTookPreedit();
  if (took) state->client->rememberWordTakenAtReset();
  const bool engineCommits = state->client->engineCommitsAtReset() && !took;
  trace(std::string("reset: the engine commits: ") + (engineCommits ? "yes" : "no"));
  state->client->setHandingOver(!engineCommits);
  state->controller->commitComposition(state->client);
  state->client->setHandingOver(false);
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
