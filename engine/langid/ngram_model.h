// Character n-gram model over key strings with interpolated Witten-Bell smoothing that bottoms
// out in a uniform distribution over vocabularySize characters.
// Example (order 2, V 60, after add("ab", 1)): logProb("a", false) == ln 0.5875.
//
// Words are padded with order-1 "^" in front and "$" behind; "^" and "$" are ordinary
// characters to the model. A character is one code point.
//
// A model learns into a growable form and is then frozen into flat tables (NgramTables) that
// need no parsing: they can live in a compiled model file mapped into memory and be shared by
// every copy of the model.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorim {

// One context of a frozen model. Characters 0..53 (a-z, A-Z, ^, $) are dense ids; the counts of
// the characters seen after the context and the children (the context extended by one character
// further back) are stored in the order of their ids, found through the two bit masks.
struct NgramNode {
  double total;
  double distinct;
  double denominator;  // total + distinct
  uint64_t countMask;  // bit c: character c was seen after this context (its weight may be 0)
  uint64_t childMask;  // bit c: the context preceded by c was seen
  uint32_t countBase;  // index of this node's first count
  uint32_t childBase;  // index of this node's first child
};
static_assert(sizeof(NgramNode) == 48);

// A view of the flat tables of a frozen model; nodes[0] is the empty context. Indices read from
// the tables are checked before use, so damaged tables give wrong scores, never a bad access.
//
// Scoring walks states: the state before a position is the longest context of it that the model
// has seen (a node). For each node and each of the kColumns characters that key strings are made
// of, next holds the state after that character and logProb the log probability of it.
struct NgramTables {
  static constexpr int kColumns = 34;  // a-z, Q W E R T O P, $
  std::span<const NgramNode> nodes;
  std::span<const double> counts;
  std::span<const int32_t> children;
  // nodes.size() * kColumns states; in shortNext when every node number fits 16 bits (the usual
  // case: half the pages), in next otherwise. The other one is empty.
  std::span<const int32_t> next;
  std::span<const uint16_t> shortNext;
  std::span<const double> logProb;    // nodes.size() * kColumns
  uint32_t start = 0;                 // the state before the first character: order-1 carets
};

class NgramModel {
 public:
  static constexpr int32_t kCaret = 52;
  static constexpr int32_t kEnd = 53;
  static constexpr int32_t kNone = -1;
  // The dense id of an ASCII letter, "^" or "$"; kNone for anything else.
  static int32_t denseId(char32_t c);

  // order >= 1: contexts hold up to order-1 characters.
  NgramModel(int order, int vocabularySize);
  // A frozen model over tables that owner keeps alive (a mapped file, or vectors).
  NgramModel(int order, double vocabularySize, NgramTables tables,
             std::shared_ptr<const void> owner);

  // Records every character of the word and the end mark in all of its contexts.
  void add(std::string_view word, double weight);
  // Turns what was learned into flat tables (when every character learned has a dense id) and
  // drops the growable form; the next add brings it back. Scores do not change.
  void freeze();
  // The flat tables, when frozen.
  const NgramTables* tables() const;

  // Natural log of the probability of the string, followed by the end mark when final: the sum,
  // position by position from the left, of the log of each character's probability.
  double logProb(std::string_view text, bool final) const;

  // Scoring one character after another. A state stands for the context before a position;
  // logProbAt(state, c) is the term logProb adds for c there, and nextState moves past c. For ids
  // of ASCII letters and "$" (as the last character only). A model that is not frozen can walk
  // states only with order <= 11 (hasStates).
  using State = uint64_t;
  bool hasStates() const { return frozen_ || order_ <= 11; }
  State startState() const;
  State nextState(State state, int32_t c) const;
  double logProbAt(State state, int32_t c) const;

  int order() const { return order_; }
  double vocabularySize() const { return vocabularySize_; }

  // The summed weight seen after a context (none when the context was never seen), the number of
  // distinct characters seen after it, and the weight of one character after it. For inspection
  // and tests.
  std::optional<double> total(std::string_view context) const;
  double distinct(std::string_view context) const;
  double count(std::string_view context, char32_t next) const;
  // The number of distinct contexts recorded.
  size_t contextCount() const;

 private:
  static constexpr int kDense = 54;

  // A context, found by walking from the empty context backwards through the characters before
  // a position: the child of "bc" under 'a' is "abc".
  struct Node {
    double total = 0;
    double distinct = 0;
    double denominator = 0;  // total + distinct
    uint64_t present = 0;  // bit i: dense character i has an entry (its weight may be 0)
    std::array<int32_t, kDense> child;
    std::array<double, kDense> count{};
    Node() { child.fill(kNone); }
  };

  struct Data {
    std::vector<Node> nodes;  // nodes[0] is the empty context
    std::unordered_map<char32_t, int32_t> extraIds;
    // Children and counts of characters outside the dense range, keyed by node << 32 | id.
    std::unordered_map<uint64_t, int32_t> extraChild;
    std::unordered_map<uint64_t, double> extraCount;
  };

  struct Frozen {
    NgramTables tables;
    std::shared_ptr<const void> owner;
  };

  // The id of a character, or kNone when the model never saw it (only for scoring).
  int32_t idOf(char32_t c) const;
  int32_t internId(char32_t c);

  // The smoothed probability of the character id c after the context of order-1 ids that ends
  // right before end: end[-1] is the character right before c, and so on (kCaret for padding).
  double probAfter(int32_t c, const int32_t* end) const;
  double frozenProbAfter(int32_t c, const int32_t* end) const;
  int32_t childOf(int32_t node, int32_t id) const;
  double countOf(int32_t node, int32_t id) const;
  // The node of a context given as text, or kNone; walks the frozen or growable form.
  int32_t findContext(std::string_view context) const;
  Data& mutableData();

  int order_;
  double vocabularySize_;
  std::shared_ptr<Data> data_;              // growable form; shared between copies until one learns
  std::shared_ptr<const Frozen> frozen_;    // flat tables; set while nothing was learned since
};

}  // namespace sorim
