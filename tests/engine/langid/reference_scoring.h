// The scoring formulas evaluated directly and from scratch for every string, as a yardstick for
// the incremental reading of a run (RunAnalyzer, the typing session): each language score is
// worked out on its own, and the segmentation tries every split position in turn.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul_composer.h"
#include "engine/langid/intent_classifier.h"
#include "engine/typing/typing_session.h"

namespace sorim::reference {

// ln P of a string under an n-gram model, summed position by position from the counts, totals
// and distinct counts of each context string.
inline double ngramLogProb(const NgramModel& model, std::string_view text, bool final) {
  // The padding gives the first character a full-length context: with order 2, a final "ab"
  // becomes "^ab$" and the loop starts at its a. Only a final text pays for the end mark.
  const int pad = model.order() - 1;
  std::string padded = std::string(pad, '^') + std::string(text) + (final ? "$" : "");
  double sum = 0;
  for (size_t i = pad; i < padded.size(); ++i) {
    double p = 1 / model.vocabularySize();
    // Contexts grow from the empty one to order - 1 characters, each mixing its counts with the
    // estimate so far, weighted by its distinct count. With order 2, vocabulary 60 and "ab"
    // learned once, a scores (3/60 + 1) / 6 = 0.175 after the empty context, then (0.175 + 1) / 2
    // = 0.5875 after "^".
    for (int k = 0; k <= pad; ++k) {
      const std::string context = padded.substr(i - k, k);
      const auto total = model.total(context);
      // A longer context ends in this one, so once this one is unknown the longer ones are too,
      // and the estimate so far stands.
      if (!total) break;
      const double d = model.distinct(context);
      p = (p * d + model.count(context, static_cast<unsigned char>(padded[i]))) / (*total + d);
    }
    sum += std::log(p);
  }
  return sum;
}

inline double languageScore(const IntentClassifier& c, Intent language, std::string_view keys,
                            bool final, bool afterEnglish) {
  // English ignores case and takes no penalties; afterEnglish has no effect here.
  if (language != Intent::korean) return c.english.logProb(lowercased(keys), final);
  const std::string form = Dubeolsik::normalizeKeys(keys);
  double s = c.korean.logProb(form, final);
  if (afterEnglish) {
    const double t = c.koreanSuffix.logProb(form, final);
    // The larger score is factored out before exp, which would underflow for long runs. With s =
    // -1000 and t = -1002, exp(s) is 0 and its log infinite, while this form gives about -1000.57.
    const double top = s <= t ? t : s;
    s = top + std::log(0.5 * std::exp(s - top) + 0.5 * std::exp(t - top));
  }
  // Both penalties count on the raw keys, because the normalized form no longer shows a pointless
  // Shift.
  s -= IntentClassifier::brokenCount(keys, final) * c.brokenPenalty;
  s -= IntentClassifier::pointlessShiftCount(keys) * c.pointlessShiftPenalty;
  return s;
}

// Whether every unit the keys compose to is a syllable (no lone jamo) and no Shift is pointless.
inline bool onlySyllables(std::string_view keys) {
  const HangulComposer composer(keys);
  for (const HangulUnit& unit : composer.committed())
    if (unit.kind != HangulUnit::Kind::syllable) return false;
  // The unit still being composed is not among the committed ones, so it needs its own check.
  if (const auto pending = composer.pending(); pending && pending->kind != HangulUnit::Kind::syllable)
    return false;
  return IntentClassifier::pointlessShiftCount(keys) == 0;
}

// The plain split, with the classifier's additions worked out for each split on its own.
inline Analysis analyze(const IntentClassifier& c, std::string_view keys, bool final,
                        double prior) {
  if (keys.empty() || !IntentClassifier::isPlainEnglish(keys)) return {};
  const auto& add = c.additions;
  double ko = languageScore(c, Intent::korean, keys, final, false);
  // At least 1, so that neither half of a compound is empty even when minSegmentKeys is 0.
  const int pairPart = std::max(c.minSegmentKeys, 1);
  if (add.koreanCompound && final && static_cast<int>(keys.size()) >= 2 * pairPart) {
    for (size_t j = pairPart; j + pairPart <= keys.size(); ++j) {
      const std::string_view left = keys.substr(0, j), right = keys.substr(j);
      // Both halves must be learned Korean words in their own right; a mere prefix of a word has
      // no word mass.
      if (!c.korean.wordMass(Dubeolsik::normalizeKeys(left)) ||
          !c.korean.wordMass(Dubeolsik::normalizeKeys(right)))
        continue;
      // The maximum means a compound can raise the Korean score but never lower it. Both halves
      // count as finished words.
      ko = std::max(ko, languageScore(c, Intent::korean, left, true, false) +
                            languageScore(c, Intent::korean, right, true, false) -
                            c.koreanCompoundPenalty);
    }
  }
  // Added after the maximum, so the prior counts once whether the plain or the compound reading
  // won.
  ko += prior;
  const double en = languageScore(c, Intent::english, keys, final, false);
  const Segment single(ko >= en ? Intent::korean : Intent::english, std::string(keys));
  const double singleBest = std::max(ko, en);
  const int n = static_cast<int>(keys.size());
  const int m = c.minSegmentKeys;
  const bool upper = std::isupper(static_cast<unsigned char>(keys[0]));
  // A capital first key may stand alone as the left part, although it is shorter than
  // minSegmentKeys.
  const bool loneCapital = add.loneCapital && m > 1 && upper && n >= 1 + m;
  double best = -std::numeric_limits<double>::infinity();
  std::vector<Segment> bestSplit;
  if (n >= 2 * m || loneCapital) {
    // The right part keeps at least m keys. With m = 2, four keys split only at 2, or at 1 and 2
    // with a lone capital; three keys split only at 1, and only with a lone capital.
    for (int j = loneCapital ? 1 : std::max(m, 1); j <= n - m; ++j) {
      const std::string left(keys.substr(0, j)), right(keys.substr(j));
      // A left part below the minimum is accepted only when the right part composes without a
      // broken unit or a pointless Shift.
      if (j < m && (IntentClassifier::brokenCount(right, final) > 0 ||
                    IntentClassifier::pointlessShiftCount(right) > 0))
        continue;
      // The size test comes first because left[j - 2] would be out of range for a one-key left
      // part. "PCfmf" meets the condition at j = 2.
      const bool caseBoundary = left.size() >= 2 && std::isupper(left[j - 1]) &&
                                std::isupper(left[j - 2]) && std::islower(right[0]);
      bool capitalised = add.capitalisedName && j >= 2 && upper &&
                         !Dubeolsik::isLayoutKey(static_cast<unsigned char>(left[0]));
      for (int i = 1; i < j; ++i) capitalised = capitalised && std::islower(left[i]);
      bool layoutShift = false;
      for (char k : right)
        layoutShift = layoutShift || (std::isupper(k) && Dubeolsik::isLayoutKey(static_cast<unsigned char>(k)));
      for (Intent first : {Intent::english, Intent::korean}) {
        if (first == Intent::korean && j < m) continue;
        const Intent second = first == Intent::english ? Intent::korean : Intent::english;
        // The left part is scored as finished even in an unfinished run, since the switch ends it.
        // Only a Korean left part carries the prior.
        const double leftScore = first == Intent::english
                                     ? c.english.logProb(lowercased(left), true)
                                     : languageScore(c, Intent::korean, left, true, false) + prior;
        double rightScore;
        if (first == Intent::english) {
          const std::string form = Dubeolsik::normalizeKeys(right);
          const double word = c.korean.logProb(form, final);
          const double suffix = c.koreanSuffix.logProb(form, final);
          const double top = std::max(word, suffix);
          // After a capitalised name the suffix model takes 0.9 of the weight instead of half, so
          // a right part that only the word model likes gains less.
          rightScore = capitalised ? top + std::log(0.1 * std::exp(word - top) +
                                                    0.9 * std::exp(suffix - top))
                                   : IntentClassifier::halfWordHalfSuffix(word, suffix);
          if (add.syllablePrefix && onlySyllables(left) && word > suffix)
            rightScore -= c.syllablePrefixPenalty;
          rightScore -= IntentClassifier::brokenCount(right, final) * c.brokenPenalty;
          rightScore -= IntentClassifier::pointlessShiftCount(right) * c.pointlessShiftPenalty;
        } else {
          rightScore = languageScore(c, Intent::english, right, final, false);
        }
        // Zero stands for a part that is not two keys long or a key without a jamo; it lies
        // outside both ranges below, so oneSyllable is then false.
        const char32_t jamo0 = right.size() == 2
                                   ? Dubeolsik::jamo(static_cast<unsigned char>(right[0])).value_or(0)
                                   : 0;
        const char32_t jamo1 = right.size() == 2
                                   ? Dubeolsik::jamo(static_cast<unsigned char>(right[1])).value_or(0)
                                   : 0;
        const bool oneSyllable =
            jamo0 >= U'ㄱ' && jamo0 <= U'ㅎ' && jamo1 >= U'ㅏ' && jamo1 <= U'ㅣ';
        const double switchCost =
            first == Intent::english
                ? c.switchPenalty
                : c.reverseSwitchPenalty +
                      (add.meaningfulShift && layoutShift ? c.meaningfulShiftPenalty : 0) +
                      (add.shortTail && final && oneSyllable ? c.shortTailPenalty : 0);
        bool leftLayoutShift = false;
        for (char k : left)
          leftLayoutShift = leftLayoutShift || (std::isupper(static_cast<unsigned char>(k)) &&
                                                Dubeolsik::isLayoutKey(static_cast<unsigned char>(k)));
        // Needs a finished run whose left part is a learned English word and whose right part is a
        // learned suffix, while the whole run is not an English word itself.
        const bool knownWordParticle =
            add.knownWordParticle && final && first == Intent::english && !leftLayoutShift &&
            !c.english.wordMass(lowercased(keys)) && c.english.wordMass(lowercased(left)) &&
            c.koreanSuffix.wordMass(Dubeolsik::normalizeKeys(right));
        // caseBoundary and capitalised cannot both hold, since one needs the last left key in
        // upper case and the other in lower.
        const double total =
            leftScore + rightScore - switchCost +
            (first == Intent::english && (caseBoundary || capitalised) ? c.caseBoundaryBonus : 0) +
            (knownWordParticle ? c.knownWordParticleBonus : 0);
        // The strict comparison keeps the first of equal splits: the earliest position, and
        // English first at the same position.
        if (total > best) best = total, bestSplit = {Segment(first, left), Segment(second, right)};
      }
    }
  }
  // A finished run is always confident, and a split must strictly beat the single reading.
  if (final) return best > singleBest ? Analysis{bestSplit, true} : Analysis{{single}, true};
  // An unfinished run may still change, so a split must win by more than the threshold; otherwise
  // the single reading stands, confident only with enough keys and a large enough gap.
  if (best > singleBest + c.threshold) return {bestSplit, true};
  return {{single}, n >= c.minKeys && std::abs(ko - en) > c.threshold};
}

// Random key runs: mostly lower-case letters, some Shift on layout keys and on other keys.
inline std::string randomKeys(std::mt19937& rng, size_t length) {
  // 26 of the 41 characters are lower case, so about 63% of the keys come without Shift.
  static const std::string letters = "abcdefghijklmnopqrstuvwxyzQWERTOPABCDHJKL";
  std::string keys;
  for (size_t i = 0; i < length; ++i)
    keys += letters[std::uniform_int_distribution<size_t>(0, letters.size() - 1)(rng)];
  return keys;
}

// What a session shows for its keys: the last confident reading, stretched over the keys typed or
// deleted since (its languages kept), or the fallback language when there was none.
inline std::vector<Segment> shown(const std::optional<std::vector<Segment>>& decided,
                                  const std::string& keys, Intent fallback) {
  if (!decided || decided->empty()) return {Segment(fallback, keys)};
  const auto& reading = *decided;
  if (reading.size() == 1) return {Segment(reading.front().language, keys)};
  const std::string& first = reading.front().keys;
  // With "api" + "fmf" decided, the keys "apifm" show "api" and "fm". Deleting back to "api"
  // leaves nothing for the second part, so the line below shows one English segment.
  if (keys.size() > first.size() && keys.starts_with(first))
    return {reading.front(), Segment(reading.back().language, keys.substr(first.size()))};
  return {Segment(reading.front().language, keys)};
}

// Types `steps` random keys, each a backspace with odds 1 in `backspaceOneIn`, into a session that
// starts in `start`; after every key the session must show what the formulas give for its keys,
// and at the end commit the finished reading. Wrap in ASSERT_NO_FATAL_FAILURE.
inline void expectSessionFollowsFormulas(const IntentClassifier& c, std::mt19937& rng,
                                         Intent start, size_t steps, unsigned backspaceOneIn) {
  // The session has to weigh its start language by this same amount, or its readings drift from
  // the formulas.
  const double prior = start == Intent::korean ? 1.5 : -1.5;
  TypingSession session(c, start);
  std::string keys;
  std::optional<std::vector<Segment>> decided;
  for (size_t step = 0; step < steps; ++step) {
    // backspaceOneIn must not be 0, as it is the divisor. No number is drawn for the choice while
    // there are no keys.
    if (!keys.empty() && rng() % backspaceOneIn == 0) {
      session.backspace();
      keys.pop_back();
    } else {
      const char key = randomKeys(rng, 1)[0];
      session.type(static_cast<unsigned char>(key));
      keys += key;
    }
    SCOPED_TRACE(keys);
    if (keys.empty()) {
      // Deleting the last key forgets the reading, so the next key starts again from the fallback
      // language.
      decided.reset();
      continue;
    }
    const Analysis a = analyze(c, keys, false, prior);
    // An unsure analysis leaves the earlier reading in place for shown to stretch.
    if (a.confident) decided = a.segments;
    ASSERT_EQ(session.segments(), shown(decided, keys, start));
  }
  SCOPED_TRACE(keys);
  // The commit is judged by a fresh final analysis, not by the reading last shown, so the two may
  // differ.
  const std::string expected = keys.empty() ? "" : render(analyze(c, keys, true, prior).segments);
  EXPECT_EQ(session.commit(), expected);
}

}  // namespace sorim::reference
