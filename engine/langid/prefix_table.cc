/*
 * Stores summed weights for words and their prefixes in a hash table with linear probing. Slots
 * hold an offset and a length into one shared byte pool instead of strings of their own. Adding a
 * word first makes room, then appends its bytes, then extends one running hash byte by byte to
 * reach each prefix; lookups repeat the same hash and probe order.
 */
#include "engine/langid/prefix_table.h"

#include <cstring>

namespace sorim {
namespace {

constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
// Must be a power of two, and doubling keeps it one: the probing uses size - 1 as a bit mask.
constexpr size_t kInitialSlots = 1024;

}  // namespace

PrefixTable::PrefixTable() : slots_(kInitialSlots) {}

uint64_t PrefixTable::step(uint64_t hash, unsigned char byte) {
  return (hash ^ byte) * 0x100000001b3ULL;  // FNV-1a
}

// Folds the high bits into the low ones, which are the ones the slot mask keeps.
uint64_t PrefixTable::mix(uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return hash;
}

void PrefixTable::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  // Entries are known to differ, so the stored hash is enough to place them and no bytes are
  // compared.
  for (const Slot& slot : old) {
    if (slot.length == 0) continue;
    size_t i = mix(slot.hash) & mask;
    while (slots_[i].length != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// The bytes at offset must already be in pool_. The returned pointer holds until the next grow.
PrefixTable::Slot* PrefixTable::insert(uint64_t hash, uint32_t offset, uint32_t length) {
  const size_t mask = slots_.size() - 1;
  size_t i = mix(hash) & mask;
  const char* bytes = pool_.data() + offset;
  for (;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.length == 0) {
      slot.hash = hash;
      slot.offset = offset;
      slot.length = length;
      ++size_;
      return &slot;
    }
    if (slot.hash == hash && slot.length == length &&
        std::memcmp(pool_.data() + slot.offset, bytes, length) == 0) {
      return &slot;
    }
  }
}

void PrefixTable::add(std::string_view word, double count) {
  if (word.empty()) return;
  // Keep the load factor at or below one half, counting every prefix as new.
  while ((size_ + word.size()) * 2 > slots_.size()) grow();
  const auto offset = static_cast<uint32_t>(pool_.size());
  pool_.append(word);
  uint64_t hash = kOffsetBasis;
  for (size_t end = 1; end <= word.size(); ++end) {
    hash = step(hash, static_cast<unsigned char>(word[end - 1]));
    // Prefixes end at character boundaries (key strings are ASCII: every byte is one).
    if (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) continue;
    Slot* slot = insert(hash, offset, static_cast<uint32_t>(end));
    slot->masses.prefix += count;
    if (end == word.size()) {
      slot->masses.isWord = true;
      slot->masses.word += count;
    }
  }
}

const PrefixTable::Masses* PrefixTable::find(std::string_view text) const {
  if (text.empty() || size_ == 0) return nullptr;
  uint64_t hash = kOffsetBasis;
  for (char c : text) hash = step(hash, static_cast<unsigned char>(c));
  const size_t mask = slots_.size() - 1;
  // Ends at a free slot, which exists because add keeps at least half of them free.
  for (size_t i = mix(hash) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.length == 0) return nullptr;
    if (slot.hash == hash && slot.length == text.size() &&
        std::memcmp(pool_.data() + slot.offset, text.data(), text.size()) == 0) {
      return &slot.masses;
    }
  }
}

}  // namespace sorim
