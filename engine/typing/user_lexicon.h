// The user dictionary in memory: the words the user wants left exactly as they are, each with
// the key string that types it and its language, so that a key run can be settled from the
// dictionary before the classifier is asked.
// Example: with 한국 and Apple added, language("gksrnr") is korean and language("APPLE") english.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/langid/intent.h"

namespace sorim {

class UserLexicon {
 public:
  // The first line of the dictionary file.
  static constexpr std::string_view kHeader =
      "# sorim 사용자 사전: 한 줄에 한 단어. 여기 있는 단어는 한/영 판별과 맞춤법 교정이 바꾸지 "
      "않는다.";

  UserLexicon() = default;
  // Adds each word in order; rejected words are dropped.
  explicit UserLexicon(const std::vector<std::string>& words);
  // Parses a dictionary file: one word per line; blank lines and lines starting with "#" are
  // skipped, spaces and tabs around a word ignored, and a line end of CR LF reads as LF. A text
  // that is not valid UTF-8 gives an empty lexicon. Linear in the text's length.
  static UserLexicon fromText(std::string_view text);

  // The word a dictionary line holds, as fromText reads it; empty for a blank or comment line.
  static std::string_view wordOfLine(std::string_view line);

  // Adds a word (trimmed of spaces and tabs). False when it is empty, already present (exact
  // comparison) or cannot be typed on the 2-set layout. An English word displaces a Korean word
  // reached by the same keys, and the other way round.
  bool add(std::string_view word);
  // Whether the word (exact comparison) is in the lexicon.
  bool contains(std::string_view word) const;

  // korean / english when the dictionary knows the keys as typed, none otherwise. English words
  // match in any letter case; Korean words only with the Shift presses their jamo need.
  std::optional<Intent> language(std::string_view keys) const;

  const std::vector<std::string>& words() const { return words_; }
  // The file text: the header line, then one word per line, every line ended by LF.
  std::string text() const;

  bool operator==(const UserLexicon&) const = default;

 private:
  // Adds the word to the maps; the word it displaces, if any, is handed to `removed` (which
  // takes it out of words_).
  template <typename Removed>
  bool insert(std::string word, Removed&& removed);

  std::vector<std::string> words_;
  std::unordered_map<std::string, size_t> index_;         // word -> its place in words_
  std::unordered_map<std::string, std::string> korean_;   // normalised key string -> word
  std::unordered_map<std::string, std::string> english_;  // lower-cased word -> word
};

}  // namespace sorim
