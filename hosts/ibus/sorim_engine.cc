#include "hosts/ibus/sorim_engine.h"

#include <ibus.h>

#include <memory>
#include <string>
#include <vector>

#include "hosts/ibus/key_path.h"
#include "hosts/ibus/property_menu.h"

namespace sorim::ibus {
namespace {

// The C++ side of one engine.
struct EngineState {
  std::shared_ptr<IBusInputClient> client;
  std::shared_ptr<SorimInputController> controller;
  std::vector<platform::MenuItem> shownMenu;
  bool menuShown = false;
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

void gainFocus(IBusEngine* engine) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  state->controller->activateServer(state->client);
  askForSurroundingText(engine);
  showMenu(engine, true);
}

// IBus sends a client's capabilities after its focus when they differ from the previous
// client's: a client that follows one without surrounding text (a terminal over XIM) is asked
// here, as its focus came while the engine still held the terminal's capabilities.
void setCapabilities(IBusEngine* engine, guint capabilities) {
  IBUS_ENGINE_CLASS(sorim_engine_parent_class)->set_capabilities(engine, capabilities);
  askForSurroundingText(engine);
}

// The composition ends (the focus leaves the context, the caret moved, the application changed
// the text, the engine is switched off): exactly the text shown goes into the field, committed
// by the engine or, where the client or IBus does it, only forgotten.
void handOver(IBusEngine* engine) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  state->client->setHandingOver(!state->client->engineCommitsAtHandOver());
  state->controller->commitComposition(state->client);
  state->client->setHandingOver(false);
}

gboolean processKeyEvent(IBusEngine* engine, guint keyval, guint keycode, guint modifiers) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return FALSE;
  const KeyPathResult result = runKeyPath(*state->controller, state->client, keyval, modifiers);
  if (result.modeChanged) showMenu(engine, false);
  if (result.forward) ibus_engine_forward_key_event(engine, keyval, keycode, modifiers);
  return result.consumed ? TRUE : FALSE;
}

void focusIn(IBusEngine* engine) { gainFocus(engine); }

void focusInId(IBusEngine* engine, const gchar* objectPath, const gchar* client) {
  if (EngineState* state = stateOf(engine)) {
    state->client->setClientName(client ? client : "");
    state->client->setContextPath(objectPath ? objectPath : "");
  }
  gainFocus(engine);
}

void focusOut(IBusEngine* engine) { handOver(engine); }

void focusOutId(IBusEngine* engine, const gchar* /*objectPath*/) { handOver(engine); }

void reset(IBusEngine* engine) {
  EngineState* state = stateOf(engine);
  if (state == nullptr) return;
  const bool took = state->client->documentTookPreedit();
  if (took) state->client->rememberWordTakenAtReset();
  state->client->setHandingOver(!state->client->engineCommitsAtReset() || took);
  state->controller->commitComposition(state->client);
  state->client->setHandingOver(false);
}

void disable(IBusEngine* engine) { handOver(engine); }

void setSurroundingText(IBusEngine* engine, IBusText* text, guint cursor, guint anchor) {
  IBUS_ENGINE_CLASS(sorim_engine_parent_class)->set_surrounding_text(engine, text, cursor, anchor);
  if (EngineState* state = stateOf(engine)) state->client->surroundingChanged();
}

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
  engine->set_capabilities = sorim::ibus::setCapabilities;
  engine->set_surrounding_text = sorim::ibus::setSurroundingText;
}
