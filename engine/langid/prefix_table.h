// The learned words of a language model with the summed frequency of every prefix and every
// word, in one open-addressing table keyed by the prefix bytes.
// Example: after add("ab", 2) and add("ac", 1): prefix("a") == 3, word("ab") == 2, word("a") none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorim {

class PrefixTable {
 public:
  PrefixTable();

  // Adds count to every prefix of the word (the word included) and to the word itself.
  void add(std::string_view word, double count);

  struct Masses {
    double prefix;
    double word;  // 0 when not a word
    bool isWord;
  };
  // The masses of a text, or none when no learned word begins with it.
  const Masses* find(std::string_view text) const;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t offset = 0;  // where the prefix's bytes begin in pool_
    uint32_t length = 0;  // 0: the slot is free
    Masses masses{0, 0, false};
  };

  static uint64_t step(uint64_t hash, unsigned char byte);
  static uint64_t mix(uint64_t hash);
  Slot* insert(uint64_t hash, uint32_t offset, uint32_t length);
  void grow();

  std::string pool_;  // the bytes of every learned word, one after another
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace sorim
