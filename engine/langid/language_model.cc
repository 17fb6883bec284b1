/*
 * Scores text by adding an n-gram probability and a lexicon share in log space. Each learned word
 * goes into both parts, and setLexiconWeight keeps the logarithms of the two weights ready for
 * scoring. Text without a lexicon share keeps its weighted n-gram score alone.
 */
#include "engine/langid/language_model.h"

#include <algorithm>
#include <cmath>

namespace sorim {

LanguageModel::LanguageModel(int order, double lexiconWeight)
    : ngram_(order, kVocabularySize), lexiconWeight_(lexiconWeight) {
  setLexiconWeight(lexiconWeight);
}

LanguageModel::LanguageModel(NgramModel ngram, LexiconTrie lexicon, double lexiconWeight)
    : ngram_(std::move(ngram)), lexicon_(std::move(lexicon)), lexiconWeight_(lexiconWeight) {
  setLexiconWeight(lexiconWeight);
}

void LanguageModel::setLexiconWeight(double weight) {
  lexiconWeight_ = weight;
  logWeight_ = std::log(weight);
  logNgramWeight_ = std::log(1 - weight);
}

// The n-gram model gets a damped count, the lexicon the raw one: 100 is passed on as about 5.6 and
// as 100.
void LanguageModel::add(std::string_view word, double count) {
  if (word.empty()) return;
  ngram_.add(word, 1 + std::log(std::max(1.0, count)));
  lexicon_.add(word, count);
}

void LanguageModel::freeze() {
  ngram_.freeze();
  lexicon_.freeze();
}

std::optional<double> LanguageModel::prefixMass(std::string_view text) const {
  return lexicon_.prefixMass(text);
}

std::optional<double> LanguageModel::wordMass(std::string_view text) const {
  return lexicon_.wordMass(text);
}

double LanguageModel::logProb(std::string_view text, bool final) const {
  return mix(ngram_.logProb(text, final), lexicon_.find(text), final);
}

// Factoring out the larger term keeps one exponential at 1, so very negative scores do not
// underflow to ln 0: base -3 and lex -1 give about -0.87.
double LanguageModel::mixEntry(double base, uint32_t lexiconNode, bool final) const {
  const auto share = lexicon_.logShare(lexiconNode, final);
  if (!share) return base;
  const double lex = *share + logWeight_;
  const double top = lex <= base ? base : lex;
  return top + std::log(std::exp(lex - top) + std::exp(base - top));
}

double LanguageModel::mixEntryBound(double base, uint32_t lexiconNode, bool final) const {
  const auto share = lexicon_.logShare(lexiconNode, final);
  if (!share) return base;
  const double lex = *share + logWeight_;
  // ln(e^a + e^b) <= max(a, b) + ln 2; a little more covers the rounding of the real sum.
  return (lex <= base ? base : lex) + 0.6932;
}

}  // namespace sorim
