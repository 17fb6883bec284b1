#include "engine/langid/run_analyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/hangul/dubeolsik.h"
#include "engine/langid/intent_classifier.h"
#include "text/utf8.h"

namespace sorim {
namespace {

bool isUpper(char32_t c) { return c >= 'A' && c <= 'Z'; }

// A consonant key followed by a vowel key: the two type one whole syllable (가, 애, 새).
bool typesOneSyllable(char32_t first, char32_t second) {
  const auto a = Dubeolsik::jamo(first);
  const auto b = Dubeolsik::jamo(second);
  return a && b && *a >= U'ㄱ' && *a <= U'ㅎ' && *b >= U'ㅏ' && *b <= U'ㅣ';
}
bool isLower(char32_t c) { return c >= 'a' && c <= 'z'; }

// A Shift that the 2-set layout gives no meaning to, after the key before (0 for none).
bool pointlessShift(char32_t key, char32_t before) {
  const bool afterShiftedKey = isUpper(before) && Dubeolsik::isLayoutKey(before);
  return isUpper(key) && !Dubeolsik::isLayoutKey(key) && !afterShiftedKey;
}

// Scores of split positions are only worked out in full when their bound comes within this of
// the score to beat; it covers the rounding of the bounds.
constexpr double kBoundSlack = 1e-6;

// The share of the word reading in the Korean part after a capitalised name (the rest is the
// particle or ending reading); see IntentClassifier::Additions::capitalisedName.
constexpr double kNameWordShare = 0.1;

// Over how many keys right parts are summed term by term, in the order of the formulas: at
// least the longest run a typing session reads (TypingSession::kMaxWordKeys twice).
constexpr size_t kExactSpan = 128;

}  // namespace

void RunAnalyzer::clear() {
  keys_.clear();
  valid_ = true;
  for (Side* side : {&english_, &korean_, &suffix_}) {
    side->state.clear();
    side->right.clear();
    side->node.clear();
    side->live.clear();
    side->prefix.clear();
    side->prefixNode.clear();
  }
  wholeComposer_.reset();
  whole_ = {};
  unjoined_.clear();
  spare_.resize(composers_.size());
  for (size_t k = 0; k < spare_.size(); ++k) spare_[k] = static_cast<uint32_t>(k);
  before_.clear();
  shiftAlone_.clear();
  englishLeft_.clear();
  koreanLeft_.clear();
  capitalisedEnd_ = 0;
}

void RunAnalyzer::assign(const IntentClassifier& classifier, std::string_view keys) {
  clear();
  const size_t n = keys.size();
  keys_.reserve(n);
  for (Side* side : {&english_, &korean_, &suffix_}) {
    side->state.reserve(n);
    side->right.reserve(n);
    side->node.reserve(n);
    side->prefix.reserve(n + 1);
    side->prefixNode.reserve(n + 1);
  }
  tracks_.reserve(n);
  before_.reserve(n + 1);
  shiftAlone_.reserve(n);
  englishLeft_.reserve(n + 1);
  koreanLeft_.reserve(n + 1);
  for (size_t i = 0; i < keys.size();) push(classifier, utf8::next(keys, i).value_or(U'\uFFFD'));
}

RunAnalyzer::Pending RunAnalyzer::pendingOf(const HangulComposer& composer) {
  Pending out;
  if (const auto unit = composer.pending()) {
    out.present = true;
    out.kind = unit->kind;
    out.abbreviation = unit->kind != HangulUnit::Kind::syllable &&
                       IntentClassifier::isAbbreviationJamo(unit->character);
  }
  return out;
}

void RunAnalyzer::feed(Composed& track, HangulComposer& composer, char32_t key) {
  composer.feed(key);
  for (const HangulUnit& unit : composer.committed()) {
    const bool syllable = unit.kind == HangulUnit::Kind::syllable;
    ++track.counts.units;
    if (!syllable) ++track.counts.nonSyllable;
    if (syllable || !IntentClassifier::isAbbreviationJamo(unit.character))
      ++track.counts.violating;
    track.counts.lastKind = unit.kind;
  }
  composer.dropCommitted();
  track.pending = pendingOf(composer);
}

void RunAnalyzer::notePending() {
  // What the pending unit of the whole run adds to a broken count (letters always leave one).
  const Pending& p = whole_.pending;
  pendingOpen_ = p.present && p.kind == HangulUnit::Kind::loneVowel ? 1 : 0;
  pendingFinal_ = pendingOpen_ + (p.present && p.kind == HangulUnit::Kind::loneConsonant ? 1 : 0);
  if (!p.present) {
    pendingOpen_ = whole_.counts.lastKind == HangulUnit::Kind::loneConsonant ? -1 : 0;
    pendingFinal_ = 0;
  }
}

int RunAnalyzer::broken(const Counts& counts, const Pending& pending, bool final) {
  // IntentClassifier::brokenCount over counted units: the same rules.
  if (counts.units == 0 && !pending.present) return 0;
  const bool allAbbreviations =
      counts.violating == 0 && (!pending.present || pending.abbreviation);
  if (allAbbreviations) return 0;
  int count = counts.nonSyllable;
  if (pending.present) {
    if (pending.kind == HangulUnit::Kind::loneVowel) ++count;
    if (pending.kind == HangulUnit::Kind::loneConsonant && final) ++count;
  } else if (!final && counts.lastKind == HangulUnit::Kind::loneConsonant) {
    --count;  // the last unit is a consonant that may still get its vowel
  }
  return count;
}

int RunAnalyzer::rightBroken(size_t j, bool final) const {
  if (j >= keys_.size()) return 0;
  if (j == 0) return broken(whole_.counts, whole_.pending, final);
  const Track& track = tracks_[j];
  if (!track.joined) return broken(track.counts, track.pending, final);
  // In step with the whole run: its units from here on, plus what came before the joining.
  const int units = whole_.counts.units + track.unitsOffset;
  if (units == 0 && !whole_.pending.present) return 0;
  if (track.violatingOffset + whole_.counts.violating == 0 &&
      (!whole_.pending.present || whole_.pending.abbreviation))
    return 0;
  return whole_.counts.nonSyllable + track.nonSyllableOffset + (final ? pendingFinal_ : pendingOpen_);
}

int RunAnalyzer::rightShifts(size_t j) const {
  const size_t n = keys_.size();
  if (j >= n) return 0;
  return shiftAlone_[j] + (before_[n].pointlessShifts - before_[j + 1].pointlessShifts);
}

void RunAnalyzer::pushSide(Side& side, const LanguageModel& model, int32_t id,
                           unsigned char byte) {
  const NgramModel& ngram = model.ngram();
  const size_t i = side.right.size();  // the position of the new key
  const auto p = static_cast<size_t>(ngram.order() - 1);
  side.right.push_back(0);
  side.state.push_back(ngram.startState());
  // Right parts with at least p keys before this one see it in the same context as the run.
  const double shared = ngram.logProbAt(side.whole, id);
  side.right[0] += shared;
  // Right parts are summed term by term over the first kExactSpan keys of the run only; after
  // that they take the rest of the run as a difference of prefix sums (rightOf), so a key costs
  // the same however long the run is.
  if (i < kExactSpan) {
    for (size_t j = 1; j + p <= i; ++j) side.right[j] += shared;
  }
  side.whole = ngram.nextState(side.whole, id);
  // The shorter ones see carets in front of their first keys.
  for (size_t j = std::max<size_t>(i + 1 > p ? i + 1 - p : 0, 1); j <= i; ++j) {
    side.right[j] += ngram.logProbAt(side.state[j], id);
    side.state[j] = ngram.nextState(side.state[j], id);
  }
  side.prefix.push_back(side.right[0]);

  // Lexicon positions: every right part that is still the beginning of a learned word.
  const LexiconTrie& lexicon = model.lexicon();
  side.node.push_back(LexiconTrie::root());
  side.live.push_back(static_cast<uint32_t>(i));
  size_t kept = 0;
  for (uint32_t j : side.live) {
    side.node[j] = lexicon.child(side.node[j], byte);
    if (side.node[j] != LexiconTrie::kNoNode) side.live[kept++] = j;
  }
  side.live.resize(kept);
  side.prefixNode.push_back(side.node[0]);
}

double RunAnalyzer::rightOf(const Side& side, size_t j) const {
  const size_t n = side.right.size();
  // The first key whose shared term right[j] does not hold.
  const size_t stopped = std::max(j + side.context, kExactSpan);
  if (j == 0 || stopped >= n) return side.right[j];
  return side.right[j] + (side.prefix[n] - side.prefix[stopped]);
}

double RunAnalyzer::endTerm(const Side& side, const LanguageModel& model, size_t j) const {
  const NgramModel& ngram = model.ngram();
  const size_t n = keys_.size();
  const auto p = static_cast<size_t>(ngram.order() - 1);
  if (j == 0 || n - std::min(j, n) >= p) return ngram.logProbAt(side.whole, NgramModel::kEnd);
  if (j >= n) return ngram.logProbAt(ngram.startState(), NgramModel::kEnd);
  return ngram.logProbAt(side.state[j], NgramModel::kEnd);
}

void RunAnalyzer::push(const IntentClassifier& classifier, char32_t key) {
  const size_t i = keys_.size();
  utf8::append(keys_, key);
  if (!valid_) return;
  if (!isUpper(key) && !isLower(key)) {
    valid_ = false;
    return;
  }

  if (i == 0) {
    for (const LanguageModel* model : {&classifier.english, &classifier.korean,
                                       &classifier.koreanSuffix}) {
      if (!model->ngram().hasStates()) {
        valid_ = false;  // an unfrozen model of an order above 11
        return;
      }
    }
    const std::pair<Side*, const LanguageModel*> sides[] = {
        {&english_, &classifier.english}, {&korean_, &classifier.korean},
        {&suffix_, &classifier.koreanSuffix}};
    for (const auto& [side, model] : sides) {
      side->whole = model->ngram().startState();
      side->context = static_cast<size_t>(model->ngram().order() - 1);
      side->prefix.assign(1, 0.0);
      side->prefixNode.assign(1, LexiconTrie::root());
    }
    before_.assign(1, Before{});
    englishLeft_.assign(1, 0.0);
    koreanLeft_.assign(1, 0.0);
  }

  const auto lower = static_cast<unsigned char>(isUpper(key) ? key + 32 : key);
  const auto form = static_cast<unsigned char>(Dubeolsik::normalizeKey(key));
  pushSide(english_, classifier.english, NgramModel::denseId(lower), lower);
  pushSide(korean_, classifier.korean, NgramModel::denseId(form), form);
  pushSide(suffix_, classifier.koreanSuffix, NgramModel::denseId(form), form);

  // Composers: the whole run, a new one for the right part that starts here, and those not yet in
  // step with the whole run.
  feed(whole_, wholeComposer_, key);
  notePending();
  if (tracks_.size() <= i) tracks_.resize(i + 1);
  if (i > 0) {
    tracks_[i] = Track{};
    uint32_t composer;
    if (spare_.empty()) {
      composer = static_cast<uint32_t>(composers_.size());
      composers_.emplace_back();
    } else {
      composer = spare_.back();
      spare_.pop_back();
      composers_[composer].reset();
    }
    unjoined_.push_back({static_cast<uint32_t>(i), composer});
  }
  size_t kept = 0;
  for (const Unjoined open : unjoined_) {
    Track& track = tracks_[open.j];
    HangulComposer& composer = composers_[open.composer];
    feed(track, composer, key);
    if (composer.samePending(wholeComposer_)) {
      track.joined = true;
      track.unitsOffset = track.counts.units - whole_.counts.units;
      track.nonSyllableOffset = track.counts.nonSyllable - whole_.counts.nonSyllable;
      track.violatingOffset = track.counts.violating - whole_.counts.violating;
      spare_.push_back(open.composer);
    } else {
      unjoined_[kept++] = open;
    }
  }
  unjoined_.resize(kept);

  const char32_t before = i > 0 ? static_cast<unsigned char>(keys_[i - 1]) : 0;
  shiftAlone_.push_back(pointlessShift(key, 0) ? 1 : 0);
  Before next = before_.back();
  next.pointlessShifts += pointlessShift(key, before) ? 1 : 0;
  next.layoutShifts += isUpper(key) && Dubeolsik::isLayoutKey(key) ? 1 : 0;

  // The first i + 1 keys as a finished word: a left part from now on.
  const size_t n = i + 1;
  const double english = classifier.english.mix(
      english_.prefix[n] + endTerm(english_, classifier.english, 0), english_.prefixNode[n], true);
  double korean = classifier.korean.mix(
      korean_.prefix[n] + endTerm(korean_, classifier.korean, 0), korean_.prefixNode[n], true);
  korean -= broken(whole_.counts, whole_.pending, true) * classifier.brokenPenalty;
  korean -= next.pointlessShifts * classifier.pointlessShiftPenalty;
  englishLeft_.push_back(english);
  koreanLeft_.push_back(korean);
  const bool onlySyllables =
      whole_.counts.nonSyllable == 0 &&
      (!whole_.pending.present || whole_.pending.kind == HangulUnit::Kind::syllable);
  next.onlySyllables = onlySyllables && next.pointlessShifts == 0;
  before_.push_back(next);
  if (i == 0 ? pointlessShift(key, 0) : capitalisedEnd_ == i && isLower(key)) capitalisedEnd_ = n;
}

Analysis RunAnalyzer::analyze(const IntentClassifier& c, bool final, double prior) const {
  const Reading r = read(c, final, prior);
  Analysis analysis;
  if (!r.any) return analysis;
  fill(r, analysis.segments);
  analysis.confident = r.confident;
  return analysis;
}

void RunAnalyzer::fill(const Reading& reading, std::vector<Segment>& segments) const {
  const size_t count = reading.split ? 2 : 1;
  if (segments.size() != count) segments.assign(count, Segment(Intent::korean, std::string()));
  if (!reading.split) {
    segments[0].language = reading.first;
    segments[0].keys.assign(keys_);
    return;
  }
  segments[0].language = reading.first;
  segments[0].keys.assign(keys_, 0, reading.at);
  segments[1].language = reading.first == Intent::english ? Intent::korean : Intent::english;
  segments[1].keys.assign(keys_, reading.at);
}

RunAnalyzer::Reading RunAnalyzer::read(const IntentClassifier& c, bool final, double prior) const {
  const size_t n = keys_.size();
  if (n == 0 || !valid_) return {};

  double ko, en;
  if (final) {
    ko = koreanLeft_[n];
    en = englishLeft_[n];
  } else {
    ko = c.korean.mix(rightOf(korean_, 0), korean_.node[0], false);
    ko -= rightBroken(0, false) * c.brokenPenalty;
    ko -= before_[n].pointlessShifts * c.pointlessShiftPenalty;
    en = c.english.mix(rightOf(english_, 0), english_.node[0], false);
  }
  // A finished run of two Korean words typed without the space between them (다떠나서, 왜캐):
  // the Korean reading is the better of the whole and the pair (Korean-compound addition).
  if (const auto m = static_cast<size_t>(std::max(c.minSegmentKeys, 1));
      final && c.additions.koreanCompound && n >= 2 * m) {
    const LexiconTrie& lexicon = c.korean.lexicon();
    for (size_t j = m; j + m <= n; ++j) {
      // The right word's score is a log probability: it only lowers the pair's.
      if (koreanLeft_[j] - c.koreanCompoundPenalty <= ko) continue;
      if (korean_.prefixNode[j] == LexiconTrie::kNoNode ||
          !lexicon.logShare(korean_.prefixNode[j], true).has_value())
        continue;
      if (korean_.node[j] == LexiconTrie::kNoNode ||
          !lexicon.logShare(korean_.node[j], true).has_value())
        continue;
      double right =
          c.korean.mix(rightOf(korean_, j) + endTerm(korean_, c.korean, j), korean_.node[j], true);
      right -= rightBroken(j, true) * c.brokenPenalty;
      right -= rightShifts(j) * c.pointlessShiftPenalty;
      ko = std::max(ko, koreanLeft_[j] + right - c.koreanCompoundPenalty);
    }
  }
  ko += prior;
  const double singleBest = std::max(ko, en);
  const double toBeat = final ? singleBest : singleBest + c.threshold;

  const int size = static_cast<int>(n);
  const int m = c.minSegmentKeys;
  const IntentClassifier::Additions& add = c.additions;
  double best = -std::numeric_limits<double>::infinity();
  int bestJ = -1;
  Intent bestFirst = Intent::english;
  // Split positions run from lo; the lone-capital addition also tries an English part of the
  // first key alone when that key is a capital (English then Korean only, before a clean
  // Korean part).
  const int lo = std::max(m, 1);
  const bool loneCapital = add.loneCapital && m > 1 &&
                           isUpper(static_cast<unsigned char>(keys_[0])) && size >= 1 + m;
  const int from = loneCapital ? 1 : lo;
  // The first j keys are a capitalised word (capitalised-name addition).
  auto capitalisedLeft = [&](size_t j) {
    return add.capitalisedName && j >= 2 && j <= capitalisedEnd_;
  };
  // The Korean part of an English-then-Korean split at j: half a word, half a particle or ending;
  // after a capitalised name mostly a particle or ending (Kelso|가, not Kel|내가; Google|검색
  // still reads).
  auto koreanAfterEnglish = [&](size_t j, double word, double suffix) {
    if (!capitalisedLeft(j)) return IntentClassifier::halfWordHalfSuffix(word, suffix);
    const double top = std::max(word, suffix);
    return top + std::log(kNameWordShare * std::exp(word - top) +
                          (1 - kNameWordShare) * std::exp(suffix - top));
  };
  // A finished run that is no English word (known-word-particle addition).
  const bool unknownWhole =
      add.knownWordParticle && final &&
      !c.english.lexicon().logShare(english_.prefixNode[n], true).has_value();
  // The known-word-particle bonus of an English-then-Korean split at j of a finished run (the
  // loop over finished runs adds it): an English word, then a particle or ending.
  auto knownWordParticleBonus = [&](size_t j) {
    const bool applies = unknownWhole && j < n && suffix_.node[j] != LexiconTrie::kNoNode &&
                         before_[j].layoutShifts == 0 &&
                         c.koreanSuffix.lexicon().logShare(suffix_.node[j], true).has_value() &&
                         c.english.lexicon().logShare(english_.prefixNode[j], true).has_value();
    return applies ? c.knownWordParticleBonus : 0.0;
  };
  // What the case boundary and the additions add to an English-then-Korean split at j.
  auto englishFirstAdjust = [&](size_t j) {
    const bool caseBoundary = j >= 2 && isUpper(static_cast<unsigned char>(keys_[j - 1])) &&
                              isUpper(static_cast<unsigned char>(keys_[j - 2])) &&
                              isLower(static_cast<unsigned char>(keys_[j]));
    double adjust = 0;
    if (caseBoundary) {
      adjust += c.caseBoundaryBonus;
    } else if (capitalisedLeft(j)) {
      adjust += c.caseBoundaryBonus;  // a name ends where the Korean starts: Docker|dp
    }
    return adjust;
  };
  // The syllable-prefix cost of an English-then-Korean split at j whose Korean part scores word
  // as a word and suffix as a particle or ending: only before a Korean word (todo|를 keeps its
  // particle).
  auto syllablePrefixCost = [&](size_t j, double word, double suffix) {
    const bool applies = add.syllablePrefix && before_[j].onlySyllables && word > suffix;
    return applies ? c.syllablePrefixPenalty : 0.0;
  };
  // A lone capital is only split off before a Korean part without broken units or pointless
  // Shifts (A|반, not Q|쟈ㅏ의).
  auto cleanRight = [&](size_t j, bool finished) {
    return rightBroken(j, finished) == 0 && rightShifts(j) == 0;
  };
  // What the additions add to a Korean-then-English split at j: its English part holds a Shift
  // that means a double consonant or ㅒ/ㅖ in Korean (이건|Eh, 이거|sEh).
  auto koreanFirstAdjust = [&](size_t j) {
    const bool applies = add.meaningfulShift && before_[n].layoutShifts > before_[j].layoutShifts;
    return applies ? -c.meaningfulShiftPenalty : 0.0;
  };
  // A finished run only (the loop over finished runs adds it): its English part is the last two
  // keys and they type one whole syllable (기억하는데|do, 알바|to).
  const size_t shortTailAt =
      add.shortTail && final && n >= 2 &&
              typesOneSyllable(static_cast<unsigned char>(keys_[n - 2]),
                               static_cast<unsigned char>(keys_[n - 1]))
          ? n - 2
          : std::numeric_limits<size_t>::max();
  if (m >= 0 && (size >= 2 * m || loneCapital)) {
    // The end-mark terms of right parts long enough to share the run's last context.
    double englishEnd = 0, koreanEnd = 0, suffixEnd = 0;
    if (final) {
      englishEnd = endTerm(english_, c.english, 0);
      koreanEnd = endTerm(korean_, c.korean, 0);
      suffixEnd = endTerm(suffix_, c.koreanSuffix, 0);
    }
    auto scoreOf = [&](const Side& side, const LanguageModel& model, size_t j, double shared) {
      if (!final) return j < n ? rightOf(side, j) : 0.0;
      const auto p = static_cast<size_t>(model.ngram().order() - 1);
      const double endMark = n - j >= p ? shared : endTerm(side, model, j);
      return (j < n ? rightOf(side, j) : 0.0) + endMark;
    };
    auto nodeOf = [&](const Side& side, size_t j) {
      return j < n ? side.node[j] : LexiconTrie::root();
    };

    // The two readings of a split before key j, each scored in full only when its bound can beat
    // the best so far; both loops below use them. English, then Korean (judged half as a word,
    // half as a suffix), from the Korean part's word and suffix mixes:
    auto englishFirst = [&](int jj, double word, double suffix, int rightBrokenCount,
                            int rightShiftCount, double bonus) {
      const auto j = static_cast<size_t>(jj);
      double s = koreanAfterEnglish(j, word, suffix);
      s -= syllablePrefixCost(j, word, suffix);
      s -= rightBrokenCount * c.brokenPenalty;
      s -= rightShiftCount * c.pointlessShiftPenalty;
      const double total = englishLeft_[j] + s - c.switchPenalty + bonus;
      if (total > best) best = total, bestJ = jj, bestFirst = Intent::english;
    };
    // Korean, then English, from the English part's n-gram score and lexicon node:
    auto koreanFirst = [&](int jj, double englishNgram, auto englishNode, bool isFinal,
                           double reverse) {
      const auto j = static_cast<size_t>(jj);
      const double bound = koreanLeft_[j] + prior +
                           c.english.mixBound(englishNgram, englishNode, isFinal) - reverse;
      if (bound + kBoundSlack <= toBeat) return;
      const double total =
          koreanLeft_[j] + prior + c.english.mix(englishNgram, englishNode, isFinal) - reverse;
      if (total > best) best = total, bestJ = jj, bestFirst = Intent::korean;
    };

    // Unfinished runs, at every key: the same scores in the same order, with a first bound that
    // leaves out the penalties (they only lower a score) so that most positions cost a few
    // additions.
    const bool fast = !final && m >= 1 && c.brokenPenalty >= 0 && c.pointlessShiftPenalty >= 0;
    for (int jj = from; fast && jj <= size - m; ++jj) {
      const auto j = static_cast<size_t>(jj);
      if (jj < lo && !cleanRight(j, false)) continue;
      const double bonus = englishFirstAdjust(j);
      const double koreanBound = std::max(c.korean.mixBound(rightOf(korean_, j), korean_.node[j], false),
                                          c.koreanSuffix.mixBound(rightOf(suffix_, j), suffix_.node[j], false));
      if (!(englishLeft_[j] + koreanBound - c.switchPenalty + bonus + kBoundSlack <= toBeat)) {
        const int rightBrokenCount = rightBroken(j, false);
        const int rightShiftCount = rightShifts(j);
        double bound = koreanBound;
        bound -= rightBrokenCount * c.brokenPenalty;
        bound -= rightShiftCount * c.pointlessShiftPenalty;
        bound = englishLeft_[j] + bound - c.switchPenalty + bonus;
        if (!(bound + kBoundSlack <= toBeat)) {
          englishFirst(jj, c.korean.mix(rightOf(korean_, j), korean_.node[j], false),
                       c.koreanSuffix.mix(rightOf(suffix_, j), suffix_.node[j], false),
                       rightBrokenCount, rightShiftCount, bonus);
        }
      }
      if (jj < lo) continue;
      koreanFirst(jj, rightOf(english_, j), english_.node[j], false,
                  c.reverseSwitchPenalty - koreanFirstAdjust(j));
    }

    for (int jj = from; !fast && jj <= size - m; ++jj) {
      const auto j = static_cast<size_t>(jj);
      if (jj < lo && !cleanRight(j, final)) continue;
      const double bonus = englishFirstAdjust(j) + knownWordParticleBonus(j);
      const int rightBrokenCount = rightBroken(j, final);
      const int rightShiftCount = rightShifts(j);

      // English, then Korean (judged half as a word, half as a suffix).
      const double koreanNgram = scoreOf(korean_, c.korean, j, koreanEnd);
      const double suffixNgram = scoreOf(suffix_, c.koreanSuffix, j, suffixEnd);
      double bound = std::max(c.korean.mixBound(koreanNgram, nodeOf(korean_, j), final),
                              c.koreanSuffix.mixBound(suffixNgram, nodeOf(suffix_, j), final));
      bound -= rightBrokenCount * c.brokenPenalty;
      bound -= rightShiftCount * c.pointlessShiftPenalty;
      bound = englishLeft_[j] + bound - c.switchPenalty + bonus;
      if (!(bound + kBoundSlack <= toBeat)) {
        englishFirst(jj, c.korean.mix(koreanNgram, nodeOf(korean_, j), final),
                     c.koreanSuffix.mix(suffixNgram, nodeOf(suffix_, j), final), rightBrokenCount,
                     rightShiftCount, bonus);
      }

      // Korean, then English.
      if (jj < lo) continue;
      koreanFirst(jj, scoreOf(english_, c.english, j, englishEnd), nodeOf(english_, j), final,
                  c.reverseSwitchPenalty - koreanFirstAdjust(j) +
                      (j == shortTailAt ? c.shortTailPenalty : 0.0));
    }
  }

  Reading reading;
  reading.any = true;
  if (bestJ >= 0 && best > toBeat) {
    reading.split = true;
    reading.first = bestFirst;
    reading.at = static_cast<size_t>(bestJ);
    reading.confident = true;
    return reading;
  }
  reading.first = ko >= en ? Intent::korean : Intent::english;
  reading.confident = final || (size >= c.minKeys && std::abs(ko - en) > c.threshold);
  return reading;
}

}  // namespace sorim
