// The focused text field of a Fcitx5 input context: marked text becomes the client preedit
// (underlined, the caret where the selection is), inserted text a commit, a replacement range a
// delete-surrounding-text followed by a commit. Document positions are UTF-16 offsets into the
// surrounding text the client last reported (Fcitx5 counts characters); a client that reports none
// has no selection. Where the client's row says so, a replacement's delete goes first and its
// commit waits for the document the client reports next (delete_check.h).
// Example: surrounding "ab가" with the cursor after 가 -> selectedRange() == {3, 0}.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/input/client_behaviour.h"
#include "hosts/fcitx5/delete_check.h"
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
  // Runs work on the daemon's event loop after the given seconds.
  using After = std::function<void(double, std::function<void()>)>;

  // How long a replacement waits for the client's report of its document.
  static constexpr double kReportSeconds = 1.0;

  // The input context must outlive the client or call detach() first. Without `later`
  // everything is sent at once; without `after` no replacement waits for the document.
  explicit FcitxInputClient(fcitx::InputContext* ic, Later later = {}, After after = {})
      : ic_(ic), later_(std::move(later)), after_(std::move(after)) {}

  // What the context's client does with the preedit, from the table of client kinds: its
  // frontend and program ("dbus:gedit") and its capabilities as they are now.
  static ClientBehaviour behaviourOf(const fcitx::InputContext* ic);

  // While a key event is handled: a replacement the client's behaviour sends after the key is put
  // off, and every commit after it follows it in order.
  void setHandlingKey(bool handling) { handlingKey_ = handling; }

  // After this every call does nothing (the context is gone; late work may still hold the client).
  void detach() {
    ic_ = nullptr;
    checking_.reset();
  }
  fcitx::InputContext* inputContext() const { return ic_; }

  // While the composition ends at a focus change, Fcitx5 itself commits the preedit it shows (for
  // clients that do not commit it themselves); an insertion of exactly that text then only
  // forgets it, so the text reaches the document once.
  void setHandingOver(bool handingOver) { handingOver_ = handingOver; }

  // A replacement waits for the client's report of its document: keys wait too, so that
  // nothing reaches the document before its commit.
  bool awaitingDocument() const { return checking_.has_value(); }
  // The client reported its document (Fcitx5's surrounding text was updated).
  void documentReported();
  // The field lost the focus: a replacement that waits is given up (its commit would reach
  // another field).
  void abandonCheck();
  // Runs whenever a replacement stops waiting.
  void setOnSettled(std::function<void()> settled) { onSettled_ = std::move(settled); }

  std::optional<std::string> bundleIdentifier() override;
  void setMarkedText(const std::string& text, platform::TextRange selection,
                     platform::TextRange replacement) override;
  void insertText(const std::string& text, platform::TextRange replacement) override;
  platform::TextRange selectedRange() override;
  std::optional<std::string> textInRange(platform::TextRange range) override;
  // Fcitx5 places what it draws itself; the controller's own geometry is not needed.
  platform::Rect caretLineRect() override { return {}; }
  // Deletes the text before the caret (delete-surrounding-text) and commits the new text, for a
  // client that announces surrounding text: Fcitx5's GTK modules pass the deletion to the field.
  // Declined while a preedit is shown, for a client that announces none (XIM cannot delete, and
  // a program that reports no document may drop the deletion, so only the new text would
  // arrive), where the document Fcitx5 holds shows other text before the caret or a selection,
  // and, while it has reported no document, for a client that deletes only inside the text it
  // reported (Fcitx5's Qt module; ClientBehaviour::deletesOnlyReportedText).
  bool replaceBeforeCaret(const std::string& before, const std::string& text) override;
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
  // Sends the delete of [start, cursor) of the document alone; the commit follows the report.
  void startCheck(const std::u32string& document, size_t start, size_t cursor,
                  const std::string& commit);
  // Sends the delete again with its length in characters (Fcitx5 turns characters into the
  // bytes of its copy of the document: a copy of one byte per character sends the count as is).
  void deleteCountingCharacters(int offset, unsigned int size);
  void settle();

  struct Edit {
    int deleteOffset = 0;
    unsigned int deleteSize = 0;
    std::string commit;
  };

  fcitx::InputContext* ic_;
  Later later_;
  After after_;
  bool handlingKey_ = false;
  struct Check {
    SentDelete sent;
    std::string commit;
    bool retried = false;
    bool committing = false;  // the report came; the commit goes out after this event
  };
  std::optional<Check> checking_;
  unsigned checkNumber_ = 0;  // which check a time limit belongs to
  std::function<void()> onSettled_;
  std::vector<Edit> putOff_;
  std::string shownPreedit_;
  bool handingOver_ = false;
  bool candidatesShown_ = false;
  std::function<void(size_t)> candidateChosen_;
};

}  // namespace sorim::fcitx5
