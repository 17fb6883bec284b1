#include "engine/langid/language_model.h"

#include <algorithm>
#include <cmath>

namespace sorim {

LanguageModel::LanguageModel(int order, double lexiconWeight)
    : ngram_(order, kVocabularySize), lexicon_(std::make_shared<Lexicon>()),
      lexiconWeight_(lexiconWeight) {
  setLexiconWeight(lexiconWeight);
}

void LanguageModel::setLexiconWeight(double weight) {
  lexiconWeight_ = weight;
  logWeight_ = std::log(weight);
  logNgramWeight_ = std::log(1 - weight);
}

void LanguageModel::add(std::string_view word, double count) {
  if (word.empty()) return;
  if (lexicon_.use_count() > 1) lexicon_ = std::make_shared<Lexicon>(*lexicon_);
  ngram_.add(word, 1 + std::log(std::max(1.0, count)));
  lexicon_->total += count;
  lexicon_->masses.add(word, count);
}

std::optional<double> LanguageModel::prefixMass(std::string_view text) const {
  const auto* mass = lexicon_->masses.find(text);
  if (!mass) return std::nullopt;
  return mass->prefix;
}

std::optional<double> LanguageModel::wordMass(std::string_view text) const {
  const auto* mass = lexicon_->masses.find(text);
  if (!mass || !mass->isWord) return std::nullopt;
  return mass->word;
}

double LanguageModel::logProb(std::string_view text, bool final) const {
  return mixed(logNgramWeight_ + ngram_.logProb(text, final), text, final);
}

void LanguageModel::finalPrefixLogProbs(std::string_view text, size_t first, size_t last,
                                        std::vector<double>& out) const {
  ngram_.finalPrefixLogProbs(text, first, last, out);
  // out[j] covers the first j characters; find where each prefix ends in bytes.
  size_t end = 0;
  for (size_t j = 0; j < out.size(); ++j) {
    if (j > 0) {
      ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    if (j >= first) out[j] = mixed(logNgramWeight_ + out[j], text.substr(0, end), true);
  }
}

double LanguageModel::mixed(double base, std::string_view text, bool final) const {
  const Lexicon& lexicon = *lexicon_;
  if (!(lexicon.total > 0)) return base;
  const auto* mass = lexicon.masses.find(text);
  if (!mass) return base;
  const double m = final ? (mass->isWord ? mass->word : 0) : mass->prefix;
  if (!(m > 0)) return base;
  const double lex = std::log(m / lexicon.total) + logWeight_;
  const double top = lex <= base ? base : lex;
  return top + std::log(std::exp(lex - top) + std::exp(base - top));
}

}  // namespace sorim
