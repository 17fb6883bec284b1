// The learned words of a language model as a prefix tree over their bytes: every prefix that ends
// at a character boundary carries the summed frequency of the words that begin with it, every
// word its own frequency, and the tree keeps the total of all frequencies.
// Example: after add("ab", 2) and add("ac", 1): prefix mass of "a" 3, word mass of "ab" 2,
// "a" is no word.
//
// Like the n-gram model it learns into a growable form and is then frozen into flat tables
// (TrieTables) that hold the logarithms of the relative masses ready for scoring (rounded to
// float: a frozen tree's log shares differ from the growable form's in the last digits).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sorim {

// One prefix of a frozen tree with what scoring reads of it, in one record so that a walk
// touches one array. A node's children are contiguous and sorted by label. The log shares are
// kept as float: half the size, and no decision of the classifier depends on the digits lost.
struct TrieNode {
  uint32_t firstChild;
  uint16_t childCount;
  uint8_t label;  // the byte that leads here from the parent
  uint8_t flags;  // TrieFlag bits
  float logPrefix;
  float logWord;
};
static_assert(sizeof(TrieNode) == 16);

// The masses of a node, apart from the records: scoring never reads them.
struct TrieMass {
  double prefix;
  double word;
};
static_assert(sizeof(TrieMass) == 16);

enum TrieFlag : uint8_t {
  kTriePrefix = 1,       // a learned word begins with this prefix
  kTrieWord = 2,         // a learned word ends here
  kTriePrefixScore = 4,  // the prefix mass and the total are > 0: logPrefix holds ln(mass / total)
  kTrieWordScore = 8,    // the word mass and the total are > 0: logWord holds ln(mass / total)
};

// A view of the flat tables of a frozen tree; nodes[0] is the empty prefix, masses has one entry
// per node. Indices read from the tables are checked before use.
//
// The children blocks lie hottest first: after the root's block comes the block of the node with
// the greatest prefix mass among those placed, and so on. The short, common prefixes that every
// walk passes pack into few pages; the tails of rare words lie at the back, untouched.
struct TrieTables {
  std::span<const TrieNode> nodes;
  std::span<const TrieMass> masses;
};

class LexiconTrie {
 public:
  static constexpr uint32_t kNoNode = UINT32_MAX;

  LexiconTrie();
  // A frozen tree over tables that owner keeps alive.
  LexiconTrie(TrieTables tables, double total, std::shared_ptr<const void> owner);

  // Adds count to the total, to every prefix of the word (the word included) and to the word.
  void add(std::string_view word, double count);
  // Turns the tree into flat tables; the next add brings the growable form back.
  void freeze();
  const TrieTables* tables() const;

  double total() const { return total_; }

  // The node of the empty prefix, of a prefix extended by one byte, and of a whole text; kNoNode
  // when no learned word begins with it. child(kNoNode, b) is kNoNode.
  static constexpr uint32_t root() { return 0; }
  uint32_t child(uint32_t node, unsigned char byte) const;
  uint32_t find(std::string_view text) const;

  // ln(mass / total) of the node's prefix mass (final false) or word mass (final true); none when
  // the node is kNoNode, the mass or the total is not above 0, or the node is not such an entry.
  std::optional<double> logShare(uint32_t node, bool final) const;

  // The masses of a text; none when it was never learned as such.
  std::optional<double> prefixMass(std::string_view text) const;
  std::optional<double> wordMass(std::string_view text) const;

 private:
  struct BuildNode {
    uint32_t firstChild = kNoNode;
    uint32_t next = kNoNode;  // the next child of the same parent
    unsigned char label = 0;
    uint8_t flags = 0;
    double prefix = 0;
    double word = 0;
  };
  struct Frozen {
    TrieTables tables;
    std::shared_ptr<const void> owner;
  };

  std::vector<BuildNode>& mutableNodes();
  uint8_t flagsOf(uint32_t node) const;
  uint32_t frozenChild(uint32_t node, unsigned char byte) const;
  // The children of the empty prefix by byte (ASCII), asked for at every key.
  void indexRoot();

  double total_ = 0;
  std::shared_ptr<std::vector<BuildNode>> build_;  // shared between copies until one learns
  std::shared_ptr<const Frozen> frozen_;
  std::array<uint32_t, 128> rootChild_{};
};

}  // namespace sorim
