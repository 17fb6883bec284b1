// Character n-gram model over key strings with interpolated Witten-Bell smoothing that bottoms
// out in a uniform distribution over vocabularySize characters.
// Example (order 2, V 60, after add("ab", 1)): logProb("a", false) == ln 0.5875.
//
// Words are padded with order-1 "^" in front and "$" behind; "^" and "$" are ordinary
// characters to the model. A character is one code point.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorim {

class NgramModel {
 public:
  // order >= 1: contexts hold up to order-1 characters.
  NgramModel(int order, int vocabularySize);

  // Records every character of the word and the end mark in all of its contexts.
  void add(std::string_view word, double weight);

  // Natural log of the probability of the string, followed by the end mark when final.
  double logProb(std::string_view text, bool final) const;
  // out[j] = logProb(first j characters, final: true) for j from first to last (at most the
  // text's length), in one pass; out has last + 1 entries and those below first are 0.
  void finalPrefixLogProbs(std::string_view text, size_t first, size_t last,
                           std::vector<double>& out) const;

  int order() const { return order_; }
  double vocabularySize() const { return vocabularySize_; }

  // The summed weight seen after a context (none when the context was never seen), and the
  // weight of one character after it. For inspection and tests.
  std::optional<double> total(std::string_view context) const;
  double count(std::string_view context, char32_t next) const;
  // The number of distinct contexts recorded.
  size_t contextCount() const;

 private:
  // Characters are numbered: the 52 ASCII letters and the two marks densely, anything else
  // through a per-model table.
  static constexpr int kDense = 54;
  static constexpr int32_t kNone = -1;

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

  // The id of a character, or kNone when the model never saw it (only for scoring).
  int32_t idOf(char32_t c) const;
  int32_t internId(char32_t c);

  // The smoothed probability of the character id c at position i of a padded id string.
  double probAt(const int32_t* ids, size_t i, int32_t c) const;
  int32_t childOf(int32_t node, int32_t id) const;
  double countOf(int32_t node, int32_t id) const;
  Data& mutableData();

  int order_;
  double vocabularySize_;
  std::shared_ptr<Data> data_;  // shared between copies until one of them learns
};

}  // namespace sorim
