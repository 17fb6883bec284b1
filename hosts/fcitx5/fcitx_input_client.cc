#include "hosts/fcitx5/fcitx_input_client.h"

#include <fcitx/candidatelist.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputpanel.h>
#include <fcitx/surroundingtext.h>
#include <fcitx/text.h>
#include <fcitx/userinterface.h>

#include "text/utf16.h"
#include "text/utf8.h"

namespace sorim::fcitx5 {

using platform::TextRange;

const FcitxClientRow& FcitxInputClient::rowOf(const fcitx::InputContext* ic) {
  const auto flags = ic->capabilityFlags();
  return fcitxClientRow(FcitxClientTraits{
      .frontend = ic->frontend(),
      .preedit = flags.test(fcitx::CapabilityFlag::Preedit),
      .clientUnfocusCommit = flags.test(fcitx::CapabilityFlag::ClientUnfocusCommit),
      .surroundingText = flags.test(fcitx::CapabilityFlag::SurroundingText),
  });
}

void FcitxInputClient::send(int deleteOffset, unsigned int deleteSize, const std::string& commit) {
  if (putOff_.empty() && !(deleteSize > 0 && handlingKey_ && later_ && rowOf(ic_).replaceAfterKey)) {
    if (deleteSize > 0) ic_->deleteSurroundingText(deleteOffset, deleteSize);
    if (!commit.empty()) ic_->commitString(commit);
    return;
  }
  const bool first = putOff_.empty();
  putOff_.push_back({deleteOffset, deleteSize, commit});
  if (!first) return;
  std::weak_ptr<FcitxInputClient> self = weak_from_this();
  later_([self] {
    if (auto client = self.lock()) client->sendPutOff();
  });
}

void FcitxInputClient::sendPutOff() {
  std::vector<Edit> edits;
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
    if (!shownPreedit_.empty()) showPreedit("", 0);
    send(0, 0, text);
    return;
  }
  // A range of the document: delete it around the cursor, then insert.
  const auto& surrounding = ic_->surroundingText();
  if (!surrounding.isValid()) return;
  const std::u32string document = utf8::decode(surrounding.text());
  const auto start = utf16::characterOffset(document, replacement.location);
  const auto end = utf16::characterOffset(document, replacement.location + replacement.length);
  if (!start || !end) return;
  if (!shownPreedit_.empty()) showPreedit("", 0);
  const int offset = static_cast<int>(*start) - static_cast<int>(surrounding.cursor());
  send(offset, static_cast<unsigned int>(*end - *start), text);
}

TextRange FcitxInputClient::selectedRange() {
  if (ic_ == nullptr || !ic_->capabilityFlags().test(fcitx::CapabilityFlag::SurroundingText) ||
      !rowOf(ic_).surroundingTrusted)
    return {};
  const auto& surrounding = ic_->surroundingText();
  if (!surrounding.isValid()) return {};
  const std::u32string document = utf8::decode(surrounding.text());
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
    list->append<Candidate>(page.entries[i], i, weak_from_this(), candidateChosen_);
  }
  if (!page.entries.empty()) list->setGlobalCursorIndex(page.cursor);
  ic_->inputPanel().setCandidateList(std::move(list));
  ic_->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
  candidatesShown_ = true;
}

void FcitxInputClient::hideCandidates() {
  if (ic_ == nullptr || !candidatesShown_) return;
  candidatesShown_ = false;
  ic_->inputPanel().setCandidateList(nullptr);
  ic_->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

}  // namespace sorim::fcitx5
