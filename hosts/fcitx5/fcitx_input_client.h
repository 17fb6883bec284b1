// The focused text field of a Fcitx5 input context: marked text becomes the client preedit
// (underlined, the caret where the selection is), inserted text a commit, a replacement range a
// delete-surrounding-text followed by a commit. Document positions are UTF-16 offsets into the
// surrounding text the client last reported (Fcitx5 counts characters); a client that reports none
// has no selection.
// Example: surrounding "ab가" with the cursor after 가 -> selectedRange() == {3, 0}.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/fcitx5/fcitx_client_kind.h"
#include "platform/input_host.h"

namespace fcitx {
class InputContext;
}

namespace sorim::fcitx5 {

class FcitxInputClient : public platform::InputClient,
                         public std::enable_shared_from_this<FcitxInputClient> {
 public:
  // Runs work on the daemon's event loop after the current event.
  using Later = std::function<void(std::function<void()>)>;

  // The input context must outlive the client or call detach() first. Without `later`
  // everything is sent at once.
  explicit FcitxInputClient(fcitx::InputContext* ic, Later later = {})
      : ic_(ic), later_(std::move(later)) {}

  // The row of the context's kind of client (fcitx_client_kind.h).
  static const FcitxClientRow& rowOf(const fcitx::InputContext* ic);

  // While a key event is handled: a replacement the client's row sends after the key is put
  // off, and every commit after it follows it in order.
  void setHandlingKey(bool handling) { handlingKey_ = handling; }

  // After this every call does nothing (the context is gone; late work may still hold the client).
  void detach() { ic_ = nullptr; }
  fcitx::InputContext* inputContext() const { return ic_; }

  // While the composition ends at a focus change, Fcitx5 itself commits the preedit it shows (for
  // clients that do not commit it themselves); an insertion of exactly that text then only
  // forgets it, so the text reaches the document once.
  void setHandingOver(bool handingOver) { handingOver_ = handingOver; }

  std::optional<std::string> bundleIdentifier() override;
  void setMarkedText(const std::string& text, platform::TextRange selection,
                     platform::TextRange replacement) override;
  void insertText(const std::string& text, platform::TextRange replacement) override;
  platform::TextRange selectedRange() override;
  std::optional<std::string> textInRange(platform::TextRange range) override;
  // Fcitx5 places what it draws itself; the controller's own geometry is not needed.
  platform::Rect caretLineRect() override { return {}; }
  // The candidate list becomes the input panel's, one page of it labelled 1 to 9; a click on an
  // entry reaches `chosen` with its index on the page.
  void showCandidates(const platform::CandidatePage& page) override;
  void hideCandidates() override;
  void setCandidateChosen(std::function<void(size_t index)> chosen) {
    candidateChosen_ = std::move(chosen);
  }

 private:
  void showPreedit(const std::string& text, size_t caretByte);
  // Deletes around the cursor and commits, now or, with edits put off, after them.
  void send(int deleteOffset, unsigned int deleteSize, const std::string& commit);
  void sendPutOff();

  struct Edit {
    int deleteOffset = 0;
    unsigned int deleteSize = 0;
    std::string commit;
  };

  fcitx::InputContext* ic_;
  Later later_;
  bool handlingKey_ = false;
  std::vector<Edit> putOff_;
  std::string shownPreedit_;
  bool handingOver_ = false;
  bool candidatesShown_ = false;
  std::function<void(size_t)> candidateChosen_;
};

}  // namespace sorim::fcitx5
