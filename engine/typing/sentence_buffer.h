// The sentence being written, above the typing session: text finished but not yet handed to the
// application (committed), the current token (everything since the last space: words and
// punctuation, such as a file name or a word and its comma) and the session. It keeps URLs,
// e-mail addresses, paths and identifiers exactly as typed, steps back with backspace through
// punctuation into earlier words, shows a correction while keeping the original for undo, and
// hands out the finished part of the sentence in chunks for correction.
// Example: typing f o o _ b then a space commits "foo_b " (the token is code).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/typing/typing_session.h"

namespace sorim {

class SentenceBuffer {
 public:
  struct Chunk {
    int id;
    std::string text;
    bool operator==(const Chunk&) const = default;
  };

  explicit SentenceBuffer(TypingSession session);

  void type(char32_t letter);
  void space();
  // One printable character that is not a letter (punctuation, a digit, a symbol).
  void append(std::string_view character);
  // A character that went to the application while the buffer was empty (a digit or a symbol
  // there is not held): the next word still follows it, which matters after digits.
  void insertedOutside(std::string_view character);
  // The word being typed is finished as the given text (a Hanja or a symbol chosen for it): its
  // keys are dropped and the text joins the token as typed, never read again. Waiting words
  // before it are settled first. Nothing happens without a word being typed.
  void replaceWord(std::string_view text);
  // False when there was nothing to delete.
  bool backspace();
  // Restores an uncorrected sentence, flips the word being typed, or replaces the last word
  // committed by a space with its other reading. False when there was nothing to undo here.
  bool undo();

  // Closes the token and returns the committed text, which stays in the buffer.
  std::string sentenceForCorrection();
  // Shows a corrected sentence; false when it equals the committed text.
  bool showCorrection(const std::string& corrected);
  // Everything, waiting and current words included; the buffer is empty afterwards.
  std::string takeAll();
  // The committed text only; the token and the session are left alone.
  std::string takeCommitted();
  // The whole committed text as a chunk for correction, once it ends with a space and holds at
  // least minWords words; none while a chunk is out or a correction is shown or was declined.
  std::optional<Chunk> startChunk(int minWords);
  // Removes a returned chunk from the front of the committed text and gives the text to insert
  // (the correction, or the chunk itself); none when the chunk is stale or was edited.
  std::optional<std::string> finishChunk(int id, const std::optional<std::string>& corrected);

  // Whether a token's raw text is code: an e-mail or handle, a URL, a web address or path, an
  // identifier with "_" (unless identifiers is false), or (final only) a dotted name ending in
  // one of codeSuffixes(). A token whose words all read as Korean is no identifier: Korean
  // words joined by "_" (관람_예상) are text; see checkForCode.
  static bool looksLikeCode(std::string_view text, bool final, bool identifiers = true);
  static const std::set<std::string, std::less<>>& codeSuffixes();
  // The keys of a Korean particle or ending that follows a dotted name in a token's raw text, as
  // in vuejs.orgdml (vuejs.org의): the text after the last "." is one of codeSuffixes() that
  // reads as no Korean (broken jamo), followed by letter keys that the classifier knows as a
  // particle or ending and that compose to whole syllables. None otherwise.
  static std::optional<std::string_view> particleAfterDottedName(std::string_view raw,
                                                                 const IntentClassifier& classifier);

  std::string display() const;
  bool isEmpty() const;
  bool isShowingCorrection() const { return beforeCorrection_.has_value(); }

  TypingSession& session() { return session_; }
  const TypingSession& session() const { return session_; }
  void setSession(TypingSession session) { session_ = std::move(session); }
  bool protectCode() const { return protectCode_; }
  void setProtectCode(bool on) { protectCode_ = on; }
  const std::string& committed() const { return committed_; }
  const std::optional<std::string>& beforeCorrection() const { return beforeCorrection_; }
  bool correctionDeclined() const { return correctionDeclined_; }
  const std::optional<Chunk>& chunk() const { return chunk_; }

 private:
  // A finished part of the current token: a word the session committed (its keys and its
  // rendering) or a literal character.
  struct Piece {
    bool isWord;
    std::string keys;  // words only
    std::string text;
    const std::string& raw() const { return isWord ? keys : text; }
  };

  // Pieces of a token judged whole while typing; a longer token is judged by its newest
  // kRecheckedPieces pieces until it ends.
  static constexpr size_t kCheckedPieces = 64;
  static constexpr size_t kRecheckedPieces = 8;

  void checkForCode(bool final);
  // Every word of the token, the one being typed included, reads as Korean only.
  bool allWordsKorean() const;
  void pushWord();
  void closeToken();

  TypingSession session_;
  bool protectCode_ = true;
  std::string committed_;
  std::optional<std::string> beforeCorrection_;
  bool correctionDeclined_ = false;
  std::optional<Chunk> chunk_;
  int chunkCounter_ = 0;
  std::vector<Piece> token_;
  bool codeToken_ = false;
};

}  // namespace sorim
