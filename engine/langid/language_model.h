// Scores a key string as a word, or the start of a word, of one language: a character n-gram
// model mixed with the relative frequency of the learned words (finished words) or of the
// learned words that start with the string (unfinished ones).
// Example (order 2, lambda 0.5, "ab" learned once): logProb("a", false) == ln 0.79375.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "engine/langid/ngram_model.h"
#include "engine/langid/prefix_table.h"

namespace sorim {

class LanguageModel {
 public:
  static constexpr int kVocabularySize = 60;

  LanguageModel(int order, double lexiconWeight);

  // Learns a word with its frequency; the empty word is ignored.
  void add(std::string_view word, double count);

  // ln((1 - lambda) * P_ngram(text) + lambda * mass(text) / total), where mass is the word's
  // frequency when final and the summed frequency of the words it begins otherwise.
  double logProb(std::string_view text, bool final) const;
  // out[j] = logProb(first j characters, final: true) for j from first to last, in one pass
  // over the n-gram model; the values equal those of logProb exactly. Entries below first are 0.
  void finalPrefixLogProbs(std::string_view text, size_t first, size_t last,
                           std::vector<double>& out) const;

  const NgramModel& ngram() const { return ngram_; }
  double lexiconWeight() const { return lexiconWeight_; }
  void setLexiconWeight(double weight);
  double total() const { return lexicon_->total; }

  // The summed frequency of the learned words that begin with / equal the text; none when the
  // text was never learned as such.
  std::optional<double> prefixMass(std::string_view text) const;
  std::optional<double> wordMass(std::string_view text) const;

 private:
  // Mixes an n-gram score (already weighted) with the lexicon's mass of the text.
  double mixed(double base, std::string_view text, bool final) const;

  struct Lexicon {
    PrefixTable masses;
    double total = 0;
  };

  NgramModel ngram_;
  std::shared_ptr<Lexicon> lexicon_;  // shared between copies until one of them learns
  double lexiconWeight_;
  double logWeight_;       // ln(lexiconWeight_)
  double logNgramWeight_;  // ln(1 - lexiconWeight_)
};

}  // namespace sorim
