/*
 * Carries marked text, commits, replacements and the candidate list to one Fcitx5 input context,
 * and answers questions about the document from the surrounding text last reported. Replacements
 * are counted in characters and pass through `send`, which sends at once or queues them until the
 * key is over. A delete the client may miscount goes through `startCheck` instead;
 * `documentReported` then decides on the commit and `settle` ends the wait. `shownPreedit_`
 * records the preedit on show and steers both kinds of insertion. `ic_` turns null at detach, so
 * work that runs late tests it again.
 */
#include "hosts/fcitx5/fcitx_input_client.h"

#include <fcitx/candidatelist.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputpanel.h>
#include <fcitx/surroundingtext.h>
#include <fcitx/text.h>
#include <fcitx/userinterface.h>

#include <algorithm>

#include "text/utf16.h"
#include "text/utf8.h"

namespace sorim::fcitx5 {

using platform::TextRange;

ClientBehaviour FcitxInputClient::behaviourOf(const fcitx::InputContext* ic) {
  const auto flags = ic->capabilityFlags();
  const std::string name = std::string(ic->frontend()) + ":" + ic->program();
  return sorim::behaviourOf(ClientAnnouncement{
      .framework = Framework::fcitx5,
      .name = name,
      .surroundingText = flags.test(fcitx::CapabilityFlag::SurroundingText),
      .commitsPreedit = flags.test(fcitx::CapabilityFlag::ClientUnfocusCommit),
      .drawsPreedit = flags.test(fcitx::CapabilityFlag::Preedit),
  });
}

// Only an edit with a delete starts the queue, but once it holds something a plain commit joins it
// too, or it would reach the document ahead of the earlier replacement. The caller has checked
// `ic_`.
void FcitxInputClient::send(int deleteOffset, unsigned int deleteSize, const std::string& commit) {
  const bool afterKey =
      deleteSize > 0 && handlingKey_ && later_ && behaviourOf(ic_).replaceAfterKey;
  if (putOff_.empty() && !afterKey) {
    if (deleteSize > 0) ic_->deleteSurroundingText(deleteOffset, deleteSize);
    if (!commit.empty()) ic_->commitString(commit);
    return;
  }
  const bool first = putOff_.empty();
  putOff_.push_back({deleteOffset, deleteSize, commit});
  // The first edit has scheduled `sendPutOff`, which takes the whole queue, so later ones need no
  // work of their own.
  if (!first) return;
  std::weak_ptr<FcitxInputClient> self = weak_from_this();
  later_([self] {
    if (auto client = self.lock()) client->sendPutOff();
  });
}

void FcitxInputClient::sendPutOff() {
  std::vector<Edit> edits;
  // Emptied before sending: an edit made during the loop cannot change the vector being walked,
  // and after a detach the edits are dropped.
  edits.swap(putOff_);
  if (ic_ == nullptr) return;
  for (const Edit& edit : edits) {
    if (edit.deleteSize > 0) ic_->deleteSurroundingText(edit.deleteOffset, edit.deleteSize);
    if (!edit.commit.empty()) ic_->commitString(edit.commit);
  }
}

std::optional<std::string> FcitxInputClient::bundleIdentifier() {
  if (ic_ == nullptr || ic_->program().empty()) return std::nullopt;
  return ic_->program();
}

void FcitxInputClient::showPreedit(const std::string& text, size_t caretByte) {
  fcitx::Text preedit;
  // Empty text leaves `preedit` empty, which clears what was shown.
  if (!text.empty()) {
    preedit.append(text, fcitx::TextFormatFlag::Underline);
    preedit.setCursor(static_cast<int>(caretByte));
  }
  // Clients that draw no preedit get it in the input panel instead.
  if (ic_->capabilityFlags().test(fcitx::CapabilityFlag::Preedit)) {
    ic_->inputPanel().setClientPreedit(preedit);
  } else {
    ic_->inputPanel().setPreedit(preedit);
  }
  ic_->updatePreedit();
  ic_->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
  shownPreedit_ = text;
}

void FcitxInputClient::setMarkedText(const std::string& text, TextRange selection,
                                     TextRange /*replacement*/) {
  if (ic_ == nullptr) return;
  if (text.empty() && shownPreedit_.empty()) return;
  // The caret: the selection's start, in UTF-16 units of the marked text, as a byte offset.
  const std::u32string characters = utf8::decode(text);
  size_t caret = characters.size();
  if (selection.location != TextRange::kNotFound) {
    caret = utf16::characterOffset(characters, selection.location).value_or(characters.size());
  }
  // Example: "😀가" with the selection at unit 2 -> character 1 -> byte 4. A location that matches
  // no character puts the caret at the end.
  showPreedit(text, utf8::encode(std::u32string_view(characters).substr(0, caret)).size());
}

void FcitxInputClient::insertText(const std::string& text, TextRange replacement) {
  if (ic_ == nullptr) return;
  if (replacement.location == TextRange::kNotFound) {
    if (handingOver_ && text == shownPreedit_) {
      // Fcitx5 has committed this preedit already.
      shownPreedit_.clear();
      ic_->inputPanel().setClientPreedit(fcitx::Text());
      ic_->inputPanel().setPreedit(fcitx::Text());
      return;
    }
    // The preedit is taken down before the commit, so the word does not stand beside its own
    // preedit.
    if (!shownPreedit_.empty()) showPreedit("", 0);
    send(0, 0, text);
    return;
  }
  // A range of the document: delete it around the cursor, then insert.
  const auto& surrounding = ic_->surroundingText();
  // Without a reported document the range has nothing to refer to: neither the delete nor the text
  // is sent.
  if (!surrounding.isValid()) return;
  const std::u32string document = utf8::decode(surrounding.text());
  const auto start = utf16::characterOffset(document, replacement.location);
  const auto end = utf16::characterOffset(document, replacement.location + replacement.length);
  if (!start || !end) return;
  if (!shownPreedit_.empty()) showPreedit("", 0);
  const size_t cursor = surrounding.cursor();
  const std::u32string_view deleted = std::u32string_view(document).substr(*start, *end - *start);
  const bool ascii =
      std::all_of(deleted.begin(), deleted.end(), [](char32_t c) { return c < 0x80; });
  // Only a delete that ends at the caret can be read back; one of ASCII counts the same in bytes
  // and in characters.
  if (!ascii && *end == cursor && cursor <= document.size() && after_ && putOff_.empty() &&
      behaviourOf(ic_).checkDelete) {
    // `putOff_` is empty here, so this delete, which bypasses `send`, overtakes no earlier edit.
    startCheck(document, *start, cursor, text);
    return;
  }
  // The offset counts from the cursor, in characters. Example: "ab 한글 " with the cursor at 6 and
  // the range {3, 3} -> offset -3, size 3.
  const int offset = static_cast<int>(*start) - static_cast<int>(cursor);
  send(offset, static_cast<unsigned int>(*end - *start), text);
}

// False means that nothing was sent; true that the edit was handed to `send`, which may still hold
// it until the key is over.
bool FcitxInputClient::replaceBeforeCaret(const std::string& before, const std::string& text) {
  if (ic_ == nullptr || !shownPreedit_.empty() || before.empty()) return false;
  if (!ic_->capabilityFlags().test(fcitx::CapabilityFlag::SurroundingText)) return false;
  const std::u32string removed = utf8::decode(before);
  const auto& surrounding = ic_->surroundingText();
  if (surrounding.isValid()) {
    const std::u32string document = utf8::decode(surrounding.text());
    const size_t cursor = surrounding.cursor();
    // The bounds are tested before the comparison: a cursor smaller than the removed text would
    // wrap the unsigned subtraction, and one past the end could make `substr` throw.
    if (surrounding.anchor() != cursor || cursor < removed.size() || cursor > document.size() ||
        std::u32string_view(document).substr(cursor - removed.size(), removed.size()) != removed)
      return false;
  } else if (behaviourOf(ic_).deletesOnlyReportedText) {
    return false;
  }
  const auto count = static_cast<unsigned int>(removed.size());
  send(-static_cast<int>(count), count, text);
  return true;
}

void FcitxInputClient::startCheck(const std::u32string& document, size_t start, size_t cursor,
                                  const std::string& commit) {
  // Recorded before the delete goes out, so a report that answers it finds the check. `start`
  // doubles as the number of characters to keep.
  checking_ = Check{{document.substr(0, cursor), document.substr(cursor), start}, commit};
  ic_->deleteSurroundingText(static_cast<int>(start) - static_cast<int>(cursor),
                             static_cast<unsigned int>(cursor - start));
  const unsigned number = ++checkNumber_;
  std::weak_ptr<FcitxInputClient> self = weak_from_this();
  // The number stops the limit of a settled check from ending a newer one. A retry keeps its
  // number, so both attempts share the one limit.
  after_(kReportSeconds, [self, number] {
    // No report: the document cannot be verified, and nothing more is sent.
    if (auto client = self.lock(); client && client->checking_ && !client->checking_->committing &&
                                   client->checkNumber_ == number)
      client->settle();
  });
}

void FcitxInputClient::deleteCountingCharacters(int offset, unsigned int size) {
  fcitx::SurroundingText& surrounding = ic_->surroundingText();
  const std::string text = surrounding.text();
  const unsigned int cursor = surrounding.cursor();
  const unsigned int anchor = surrounding.anchor();
  surrounding.setText(std::string(utf8::length(text), 'x'), cursor, anchor);
  ic_->deleteSurroundingText(offset, size);
  surrounding.setText(text, cursor, anchor);
}

void FcitxInputClient::documentReported() {
  // Once the commit is scheduled, further reports are ignored, so it cannot be scheduled twice.
  if (!checking_ || checking_->committing || ic_ == nullptr) return;
  const auto& surrounding = ic_->surroundingText();
  // An invalid report decides nothing: the check goes on waiting for another report or the time
  // limit.
  if (!surrounding.isValid()) return;
  const std::u32string document = utf8::decode(surrounding.text());
  // Clamped, since `substr` throws for a start past the end.
  const size_t cursor = std::min<size_t>(surrounding.cursor(), document.size());
  const std::u32string_view view(document);
  const DeleteAnswer answer =
      readDelete(checking_->sent, view.substr(0, cursor), view.substr(cursor));
  switch (answer.outcome) {
    case DeleteOutcome::deleted:
    case DeleteOutcome::overDeleted: {
      // Sent after the report's event, not inside it: a commit made while Fcitx5 5.1 hands on
      // the report never reaches GTK 4.18 (Debian 13's sway), though the deletion did.
      const std::string text = utf8::encode(answer.putBack) + checking_->commit;
      if (later_) {
        // The check stays in place until the commit is out, so `awaitingDocument` still holds keys
        // back, while the time limit leaves it alone.
        checking_->committing = true;
        std::weak_ptr<FcitxInputClient> self = weak_from_this();
        later_([self, text] {
          auto client = self.lock();
          if (!client) return;
          if (client->ic_ != nullptr) client->ic_->commitString(text);
          client->settle();
        });
        return;
      }
      ic_->commitString(text);
      break;
    }
    case DeleteOutcome::untouched:
      // The client read the bytes as characters and found fewer before the caret: once more,
      // counted in characters. A second untouched report keeps the word as it is.
      if (!checking_->retried) {
        checking_->retried = true;
        const Check& check = *checking_;
        // Example: 6 characters before the caret and `keep` 3 -> size 3, offset -3.
        const size_t size = check.sent.before.size() - check.sent.keep;
        deleteCountingCharacters(-static_cast<int>(size), static_cast<unsigned int>(size));
        return;
      }
      break;
    case DeleteOutcome::changed:
      break;
  }
  settle();
}

void FcitxInputClient::abandonCheck() {
  if (checking_) settle();
}

void FcitxInputClient::settle() {
  // Cleared before the callback, so that `awaitingDocument` is already false there and a new
  // replacement can start its own check.
  checking_.reset();
  if (onSettled_) onSettled_();
}

TextRange FcitxInputClient::selectedRange() {
  if (ic_ == nullptr || behaviourOf(ic_).surrounding != SurroundingText::trusted) return {};
  const auto& surrounding = ic_->surroundingText();
  if (!surrounding.isValid()) return {};
  const std::u32string document = utf8::decode(surrounding.text());
  // The anchor may lie on either side of the cursor. Example: "a😀b" with the cursor at 1 and the
  // anchor at 3 -> {1, 3}, as the emoji takes two units.
  const size_t from = std::min(surrounding.cursor(), surrounding.anchor());
  const size_t to = std::max(surrounding.cursor(), surrounding.anchor());
  const int64_t location = utf16::unitOffset(document, from);
  return {location, utf16::unitOffset(document, to) - location};
}

std::optional<std::string> FcitxInputClient::textInRange(TextRange range) {
  if (ic_ == nullptr || range.location == TextRange::kNotFound) return std::nullopt;
  const auto& surrounding = ic_->surroundingText();
  if (!surrounding.isValid()) return std::nullopt;
  const std::u32string document = utf8::decode(surrounding.text());
  const auto start = utf16::characterOffset(document, range.location);
  const auto end = utf16::characterOffset(document, range.location + range.length);
  // A reversed range is refused here; its unsigned length would wrap and take the rest of the
  // document.
  if (!start || !end || *end < *start) return std::nullopt;
  return utf8::encode(std::u32string_view(document).substr(*start, *end - *start));
}

namespace {

// An entry of the list: choosing it in the panel tells the client which one it was.
class Candidate : public fcitx::CandidateWord {
 public:
  Candidate(const std::string& text, size_t index, std::weak_ptr<FcitxInputClient> client,
            std::function<void(size_t)> chosen)
      : fcitx::CandidateWord(fcitx::Text(text)),
        index_(index),
        client_(std::move(client)),
        chosen_(std::move(chosen)) {}
  void select(fcitx::InputContext*) const override {
    // The panel owns the entry and may keep it longer than the client lives; a click then does
    // nothing.
    if (client_.lock() && chosen_) chosen_(index_);
  }

 private:
  size_t index_;
  std::weak_ptr<FcitxInputClient> client_;
  std::function<void(size_t)> chosen_;
};

}  // namespace

void FcitxInputClient::showCandidates(const platform::CandidatePage& page) {
  if (ic_ == nullptr) return;
  auto list = std::make_unique<fcitx::CommonCandidateList>();
  list->setPageSize(platform::kCandidatePageSize);
  list->setLabels({"1. ", "2. ", "3. ", "4. ", "5. ", "6. ", "7. ", "8. ", "9. "});
  list->setLayoutHint(fcitx::CandidateLayoutHint::Vertical);
  for (size_t i = 0; i < page.entries.size(); ++i) {
    // Each entry copies the callback, so one set later counts only from the next list on.
    list->append<Candidate>(page.entries[i], i, weak_from_this(), candidateChosen_);
  }
  // An empty list has no entry for the cursor to stand on.
  if (!page.entries.empty()) list->setGlobalCursorIndex(page.cursor);
  ic_->inputPanel().setCandidateList(std::move(list));
  ic_->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
  candidatesShown_ = true;
}

void FcitxInputClient::hideCandidates() {
  // Without a list put up by this client the panel is left alone, which also saves a redraw.
  if (ic_ == nullptr || !candidatesShown_) return;
  candidatesShown_ = false;
  ic_->inputPanel().setCandidateList(nullptr);
  ic_->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

}  // namespace sorim::fcitx5
