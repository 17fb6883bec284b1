// One IBus key event through the engine, without the IBus object around it: translation, the
// controller, and what the engine must do afterwards. The engine calls it for every key; the
// host benchmark calls it the same way.
// Example: Return with text marked -> the text is committed, the key is not consumed, and
// `forward` asks for Return to be sent on after the commit. A digit outside a word -> committed
// as text, consumed.
#pragma once

#include <cstdint>

#include "app/input/input_controller.h"
#include "hosts/ibus/ibus_input_client.h"

namespace sorim::ibus {

struct KeyPathResult {
  bool consumed = false;     // the key goes no further
  bool forward = false;      // send the key on after the text committed for it (then consume)
  bool modeChanged = false;  // the input mode changed: the menu shows it
};

KeyPathResult runKeyPath(SorimInputController& controller,
                         const std::shared_ptr<IBusInputClient>& client, uint32_t keysym,
                         uint32_t state);

}  // namespace sorim::ibus
