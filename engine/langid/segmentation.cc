// IntentClassifier::analyze: a run of keys read as one word of one language or split once into
// English then Korean or Korean then English. An English-then-Korean split costs switchPenalty
// (less the case-boundary bonus when the English part ends in two capitals and the Korean part
// starts lower-case: P C | f m f), a Korean-then-English one reverseSwitchPenalty.
#include <cmath>
#include <limits>
#include <vector>

#include "engine/hangul/dubeolsik.h"
#include "engine/langid/intent_classifier.h"

namespace sorim {
namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

Analysis IntentClassifier::analyze(std::string_view keys, bool final, double prior) const {
  if (keys.empty() || !isPlainEnglish(keys)) return {};

  // Keys are ASCII letters here: one byte per key, and every slice of the run has the slice of
  // its lower-case and Korean key forms.
  const std::string lower = lowercased(keys);
  const std::string keyForm = Dubeolsik::normalizeKeys(keys);
  const std::string_view lowerView = lower;
  const std::string_view formView = keyForm;

  const double ko = koreanScore(keys, formView, final, false) + prior;
  const double en = english.logProb(lowerView, final);
  const Segment single(ko >= en ? Intent::korean : Intent::english, std::string(keys));
  const double singleBest = std::max(ko, en);

  const int n = static_cast<int>(keys.size());
  const int m = minSegmentKeys;

  double best = -std::numeric_limits<double>::infinity();
  int bestJ = -1;
  Intent bestFirst = Intent::english;
  if (m >= 0 && n >= 2 * m) {
    // Every left part is a prefix of the run scored as a finished word: one pass gives them all.
    std::vector<double> englishLeft, koreanLeft;
    const auto first = static_cast<size_t>(std::max(m, 1));
    const auto last = static_cast<size_t>(n - m);
    english.finalPrefixLogProbs(lowerView, first, last, englishLeft);
    korean.finalPrefixLogProbs(formView, first, last, koreanLeft);
    for (int j = std::max(m, 1); j <= n - m; ++j) {
      const std::string_view left = keys.substr(0, j);
      const std::string_view right = keys.substr(j);
      const bool caseBoundary = j >= 2 && isUpper(keys[j - 1]) && isUpper(keys[j - 2]) &&
                                isLower(keys[j]);

      // English, then Korean.
      double total = englishLeft[j] +
                     koreanScore(right, formView.substr(j), final, true) - switchPenalty +
                     (caseBoundary ? caseBoundaryBonus : 0);
      if (total > best) best = total, bestJ = j, bestFirst = Intent::english;

      // Korean, then English.
      total = penalised(koreanLeft[j], left, true) + prior +
              english.logProb(lowerView.substr(j), final) - reverseSwitchPenalty;
      if (total > best) best = total, bestJ = j, bestFirst = Intent::korean;
    }
  }

  Analysis analysis;
  auto split = [&] {
    const Intent second = bestFirst == Intent::english ? Intent::korean : Intent::english;
    analysis.segments = {Segment(bestFirst, std::string(keys.substr(0, bestJ))),
                         Segment(second, std::string(keys.substr(bestJ)))};
    analysis.confident = true;
  };
  if (final) {
    if (bestJ >= 0 && best > singleBest) {
      split();
    } else {
      analysis.segments = {single};
      analysis.confident = true;
    }
    return analysis;
  }
  if (bestJ >= 0 && best > singleBest + threshold) {
    split();
  } else {
    analysis.segments = {single};
    analysis.confident = n >= minKeys && std::abs(ko - en) > threshold;
  }
  return analysis;
}

}  // namespace sorim
