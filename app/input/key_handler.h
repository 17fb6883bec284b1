// The shape of one step of the controller's key path. The router hands a key-down event to
// each handler in turn: a handler that takes the key says accepted (consumed) or rejected
// (handed on to the application, and no later handler sees it); one that has nothing to do
// with it says noop and the next handler is asked.
// Example: Control+Z reaches the shortcut keys, which answer accepted after undoing a word; a
// letter gets noop from them and from the mode toggle and the spelling hooks, and the typing
// keys accept it.
#pragma once

#include <memory>

#include "app/settings.h"
#include "platform/input_host.h"

namespace sorim {

enum class Handled { accepted, rejected, noop };

// What the router settled once for the key, before any handler ran.
struct KeyContext {
  Settings settings;  // read at each use, as always
  // Correction is on and an engine can be used now; without one typing works as with
  // correction off, and the setting keeps its value.
  bool spellOn;
  // The client the event came from, kept by work that answers later (a correction).
  std::shared_ptr<platform::InputClient> client;
};

class KeyHandler {
 public:
  virtual ~KeyHandler() = default;
  // A key-down event of a conforming client.
  virtual Handled processKey(const platform::KeyEvent& event, platform::InputClient& client,
                             const KeyContext& key) = 0;
};

}  // namespace sorim
