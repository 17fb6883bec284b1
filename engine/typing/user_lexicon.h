// The user dictionary in memory: the words the user wants left exactly as they are, each with
// the key string that types it and its language, so that a key run can be settled from the
// dictionary before the classifier is asked.
// Example: with 한국 and Apple added, language("gksrnr") is korean and language("APPLE") english.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  // comparison) or cannot be typed on the 2-set layout (or the lexicon has no room left: words
  // and key forms ever added are bounded by 4 GiB). An English word displaces a Korean word
  // reached by the same keys, and the other way round. Linear in the lexicon's size when it
  // displaces a word, in the word's length otherwise.
  bool add(std::string_view word);
  // Whether the word (exact comparison) is in the lexicon.
  bool contains(std::string_view word) const;

  // korean / english when the dictionary knows the keys as typed, none otherwise. English words
  // match in any letter case; Korean words only with the Shift presses their jamo need.
  std::optional<Intent> language(std::string_view keys) const;

  const std::vector<std::string>& words() const { return words_; }
  // The file text: the header line, then one word per line, every line ended by LF.
  std::string text() const;

  // Equal words in the same order, and the same word for each key form of each language.
  bool operator==(const UserLexicon& other) const;

 private:
  // Every word ever accepted, by a stable number (its place in entries_): its text and key form
  // lie side by side in store_. A displaced word keeps its entry, marked absent.
  struct Entry {
    uint32_t at = 0;        // the word's first byte in store_; its key form follows it
    uint32_t wordSize = 0;
    uint32_t keySize = 0;
    bool english = false;   // the key form is the lower-cased word; else the normalised keys
    bool present = true;
  };
  // One slot of the open-addressed table (linear probing) that finds a word by its text and a
  // word by the key form of its language. ref is 0 for an empty slot, else 2 * entry + kind + 1.
  struct Slot {
    uint32_t hash = 0;
    uint32_t ref = 0;
  };
  enum class Kind : uint32_t { word = 0, key = 1 };
  // What a probe looks for: a word, or the word a key form of one language maps to.
  struct Probe {
    Kind kind;
    bool english;  // for Kind::key
    std::string_view text;
    uint32_t hash;
  };

  static Probe probe(Kind kind, bool english, std::string_view text);
  std::string_view wordOf(uint32_t entry) const;
  std::string_view keyOf(uint32_t entry) const;
  bool matches(const Slot& slot, const Probe& p) const;
  // The slot that holds what the probe looks for, or none.
  std::optional<size_t> find(const Probe& p) const;
  void place(uint32_t hash, uint32_t ref);
  void erase(size_t slot);
  // Sizes the table for that many words.
  void reserve(size_t words);
  // Adds a trimmed word; the entry of the word it displaces, if any, is handed to `removed`
  // (which takes it out of words_). scratch is working storage.
  template <typename Removed>
  bool insert(std::string_view word, std::string& scratch, Removed&& removed);
  // Builds a lexicon from the trimmed words forEach(f) hands to f, in order (about `count` words
  // of `bytes` bytes in all), in time linear in their number.
  template <typename ForEach>
  static UserLexicon build(size_t count, size_t bytes, ForEach&& forEach);

  std::vector<std::string> words_;  // the present entries, in order
  std::string store_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t used_ = 0;          // occupied slots
  size_t keyed_ = 0;         // key-form slots: the size of both maps together
  size_t absent_ = 0;        // displaced entries
};

}  // namespace sorim
