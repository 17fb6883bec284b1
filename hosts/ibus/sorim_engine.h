// The IBus engine: IBus creates one per input context, and each owns one input controller, so a
// controller serves exactly one client session. The engine only translates: IBus key events into
// our key events, focus changes into activation and commits, the input menu into IBus
// properties and their activation back into menu actions.
#pragma once

#include <glib-object.h>

#include <cstdint>
#include <vector>

#include "app/input/input_controller.h"
#include "hosts/ibus/ibus_input_client.h"

typedef struct _IBusFactory IBusFactory;

namespace sorim::ibus {

// What every engine of the process shares; it outlives every engine.
struct EngineHost {
  ControllerContext& context;
  IBusInputClient::ScreenHeight screenHeight;
  // The engines alive, and how many were ever created: an engine that takes over an input
  // context from another of them carries on with the keys the other got (see sorim_engine.cc).
  std::vector<IBusEngine*> engines = {};
  uint64_t created = 0;
};

// The engine's GObject type (an IBusEngine subclass).
GType engineType();

// Makes the factory create our engines for `engineName`, each with the host's context, and with
// focus reported together with the client's name.
void addEngineToFactory(IBusFactory* factory, const char* engineName, EngineHost& host);

}  // namespace sorim::ibus
