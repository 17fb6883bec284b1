// Scores a key string as a word, or the start of a word, of one language: a character n-gram
// model mixed with the relative frequency of the learned words (finished words) or of the
// learned words that start with the string (unfinished ones).
// Example (order 2, lambda 0.5, "ab" learned once): logProb("a", false) == ln 0.79375.
#pragma once

#include <optional>
#include <string_view>

#include "engine/langid/lexicon_trie.h"
#include "engine/langid/ngram_model.h"

namespace sorim {

class LanguageModel {
 public:
  static constexpr int kVocabularySize = 60;

  LanguageModel(int order, double lexiconWeight);
  // A model over already built (typically frozen) parts.
  LanguageModel(NgramModel ngram, LexiconTrie lexicon, double lexiconWeight);

  // Learns a word with its frequency; the empty word is ignored.
  void add(std::string_view word, double count);
  // Freezes the n-gram model and the lexicon into flat tables; scores change only by the rounding
  // of the lexicon's log shares to float.
  void freeze();

  // ln((1 - lambda) * P_ngram(text) + lambda * mass(text) / total), where mass is the word's
  // frequency when final and the summed frequency of the words it begins otherwise.
  double logProb(std::string_view text, bool final) const;
  // The mixture of an n-gram score and the lexicon entry at a node of the lexicon (the text's
  // node, kNoNode when the lexicon does not hold it): logProb is mix(ngram.logProb(text, final),
  // lexicon().find(text), final).
  double mix(double ngramLogProb, uint32_t lexiconNode, bool final) const {
    if (lexiconNode == LexiconTrie::kNoNode) return logNgramWeight_ + ngramLogProb;
    return mixEntry(logNgramWeight_ + ngramLogProb, lexiconNode, final);
  }
  // An upper bound of mix() that needs no logarithm: mix() never exceeds it.
  double mixBound(double ngramLogProb, uint32_t lexiconNode, bool final) const {
    if (lexiconNode == LexiconTrie::kNoNode) return logNgramWeight_ + ngramLogProb;
    return mixEntryBound(logNgramWeight_ + ngramLogProb, lexiconNode, final);
  }

  const NgramModel& ngram() const { return ngram_; }
  const LexiconTrie& lexicon() const { return lexicon_; }
  double lexiconWeight() const { return lexiconWeight_; }
  void setLexiconWeight(double weight);
  double total() const { return lexicon_.total(); }

  // The summed frequency of the learned words that begin with / equal the text; none when the
  // text was never learned as such.
  std::optional<double> prefixMass(std::string_view text) const;
  std::optional<double> wordMass(std::string_view text) const;

 private:
  double mixEntry(double base, uint32_t lexiconNode, bool final) const;
  double mixEntryBound(double base, uint32_t lexiconNode, bool final) const;

  NgramModel ngram_;
  LexiconTrie lexicon_;
  double lexiconWeight_;
  double logWeight_;       // ln(lexiconWeight_)
  double logNgramWeight_;  // ln(1 - lexiconWeight_)
};

}  // namespace sorim
