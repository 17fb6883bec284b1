#include "hosts/ibus/key_path.h"

#include "hosts/ibus/key_translation.h"

namespace sorim::ibus {

KeyPathResult runKeyPath(SorimInputController& controller,
                         const std::shared_ptr<IBusInputClient>& client, uint32_t keysym,
                         uint32_t state) {
  KeyPathResult result;
  const auto event = translateKeyEvent(keysym, state);
  if (!event) return result;
  const uint64_t commitsBefore = client->commits();
  const InputMode modeBefore = controller.buffer().session().mode();
  result.consumed = controller.handle(*event, client);
  result.modeChanged = controller.buffer().session().mode() != modeBefore;
  // A key passed on after text was committed for it must reach the application after that
  // text. Returning "not consumed" would let the client handle the key at once, before the
  // commit (XIM does): the key goes back through IBus after the commit instead, where that
  // reaches the application.
  if (!result.consumed && client->commits() != commitsBefore &&
      client->keyAfterCommitIsForwarded()) {
    result.forward = true;
    result.consumed = true;
  }
  return result;
}

}  // namespace sorim::ibus
