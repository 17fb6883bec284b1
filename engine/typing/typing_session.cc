/*
 * Turns a stream of keys into committed text, one word at a time. Each key goes into keys_ and
 * run_ together, then reread() refreshes decided_, the reading shown until a better one comes. A
 * forced language outranks that reading, and lastLanguage_ fills in when neither exists. At a
 * space the word is either committed through finalSegments() and commitWord(), or parked in
 * pending_ until a later word's language helps to settle it. Waiting words are resolved before the
 * current word is committed, because resolving them moves lastLanguage_, from which the current
 * word's prior comes.
 */
#include "engine/typing/typing_session.h"

#include <cmath>

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul_composer.h"
#include "text/utf8.h"

namespace sorim {
namespace {

std::string hangulOf(std::string_view keys) { return HangulComposer(keys).text(); }

}  // namespace

std::string_view toString(InputMode mode) {
  switch (mode) {
    case InputMode::automatic:
      return "auto";
    case InputMode::korean:
      return "korean";
    case InputMode::english:
      return "english";
  }
  return "auto";
}

std::optional<InputMode> inputModeFromString(std::string_view name) {
  for (InputMode mode : kAllInputModes)
    if (toString(mode) == name) return mode;
  return std::nullopt;
}

TypingSession::TypingSession(IntentClassifier classifier, Intent startLanguage)
    : classifier_(std::move(classifier)), lastLanguage_(startLanguage) {}

// The run's state was built with the old classifier, so it is rebuilt from the keys. decided_
// stays as it is until the next reread().
void TypingSession::setClassifier(IntentClassifier classifier) {
  classifier_ = std::move(classifier);
  run_.assign(classifier_, keys_);
}

// Positive values lean towards Korean and negative ones towards English: with the default 1.5, a
// Korean neighbour gives +1.5 and an English one -1.5.
double TypingSession::priorOf(Intent language) const {
  return language == Intent::korean ? contextPrior_ : -contextPrior_;
}

// Digits replace the context prior instead of adding to it. Or-ing with 0x20 folds ASCII case, so
// TH and Th are caught like th.
double TypingSession::wordPrior() const {
  if (!digitsDecide()) return priorOf(lastLanguage_);
  // An English ordinal after digits (36th, 5th): th also types 소, which follows no number.
  if (keys_.size() == 2 && (keys_[0] | 0x20) == 't' && (keys_[1] | 0x20) == 'h')
    return -classifier_.digitPrior;
  return classifier_.digitPrior;
}

std::optional<Intent> TypingSession::modeLanguage() const {
  switch (mode_) {
    case InputMode::korean:
      return Intent::korean;
    case InputMode::english:
      return Intent::english;
    case InputMode::automatic:
      break;
  }
  return std::nullopt;
}

std::vector<Segment> TypingSession::segments() const {
  if (forced_) return {Segment(*forced_, keys_)};
  if (decided_) return fitted(*decided_);
  return {Segment(lastLanguage_, keys_)};
}

std::vector<Segment> TypingSession::fitted(const std::vector<Segment>& reading) const {
  // The last confident reading was made for the keys of that moment; keys typed or deleted
  // since, while no reading was confident, keep its languages and are shown all the same.
  if (reading.empty()) return {Segment(lastLanguage_, keys_)};
  if (reading.size() == 1) return {Segment(reading.front().language, keys_)};
  const std::string& first = reading.front().keys;
  // For a reading of "abc" English plus "gks" Korean, the keys "abcgksr" give "abc" and "gksr":
  // the first segment stays fixed and the last one's language takes the rest.
  if (keys_.size() > first.size() && keys_.starts_with(first))
    return {reading.front(), Segment(reading.back().language, keys_.substr(first.size()))};
  // The keys were deleted back into the first segment or no longer start with it, so only its
  // language still applies.
  return {Segment(reading.front().language, keys_)};
}

Intent TypingSession::language() const {
  if (forced_) return *forced_;
  if (decided_ && !decided_->empty()) return decided_->front().language;
  return lastLanguage_;
}

// The order is the precedence: a fixed mode, then the user's dictionary, then the classifier.
// forced_ is not looked at here; segments() and language() put it first.
void TypingSession::reread() {
  if (auto mode = modeLanguage()) {
    decided_ = {Segment(*mode, keys_)};
    return;
  }
  if (auto known = userLexicon_.language(keys_)) {
    decided_ = {Segment(*known, keys_)};
    return;
  }
  // An unsure reading keeps the previous confident one on screen.
  const RunAnalyzer::Reading reading = run_.read(classifier_, false, wordPrior());
  if (!reading.confident) return;
  if (!decided_) decided_.emplace();
  run_.fill(reading, *decided_);  // in place: no allocation once the word has its storage
}

// Unlike reread(), this puts forced_ ahead of everything and takes the analysis without asking
// whether it is confident, since the word has to be rendered now. The reading on screen is only a
// fallback for an empty analysis.
std::vector<Segment> TypingSession::finalSegments() const {
  const std::optional<Intent> fixed = forced_ ? forced_ : modeLanguage();
  if (fixed) return {Segment(*fixed, keys_)};
  if (auto known = userLexicon_.language(keys_)) return {Segment(*known, keys_)};
  Analysis analysis = run_.analyze(classifier_, true, wordPrior());
  if (!analysis.segments.empty()) return std::move(analysis.segments);
  if (decided_) return fitted(*decided_);
  return {Segment(lastLanguage_, keys_)};
}

std::optional<Intent> TypingSession::pendingLanguage(const std::string& keys,
                                                    double prior) const {
  if (auto mode = modeLanguage()) return mode;
  if (auto known = userLexicon_.language(keys)) return known;
  return classifier_.bestGuess(keys, prior);
}

std::string TypingSession::resolvePending(std::optional<Intent> lookAhead) {
  if (pending_.empty()) return {};
  // A Korean next word counts twice with the Korean look-ahead addition (see
  // IntentClassifier::Additions::koreanLookAhead).
  const bool twice = lookAhead == Intent::korean && classifier_.additions.koreanLookAhead;
  // With a context prior of 1.5, a Korean next word adds 3 when doubled. After an English word the
  // total is then -1.5 + 3 = 1.5, so the following word outweighs the preceding one.
  const double next = !lookAhead ? 0 : (twice ? 2 : 1) * priorOf(*lookAhead);
  Intent running = lastLanguage_;
  std::string out;
  for (const auto& keys : pending_) {
    // Each waiting word is judged with the language of the one before it, and takes that language
    // when nothing decides.
    const Intent language = pendingLanguage(keys, priorOf(running) + next).value_or(running);
    out += language == Intent::korean ? hangulOf(keys) : keys;
    out += ' ';
    running = language;
  }
  lastLanguage_ = running;
  pending_.clear();
  return out;
}

// Resets only what belongs to the current word. Waiting words, undo_, lastLanguage_ and
// afterDigits_ are left to the callers.
void TypingSession::clearWord() {
  keys_.clear();
  run_.clear();
  forced_.reset();
  quietForce_ = false;
  decided_.reset();
}

std::string TypingSession::commitWord(const std::optional<std::string>& trailing) {
  const std::vector<Segment> segs = finalSegments();
  const std::string text = render(segs);
  // Only a word forced through toggle() is learned; force() sets quietForce_ to prevent it. add()
  // is false for a word already present, so learned_ receives new words only.
  if (forced_ && !quietForce_ && userLexicon_.add(text)) learned_.push_back(text);
  if (trailing) {
    // Text that differs from the keys contains Hangul, so the alternative is the raw keys;
    // otherwise it is the same keys composed as Hangul.
    if (text != keys_) {
      undo_ = UndoInfo{text, keys_, *trailing, Intent::english};
    } else {
      undo_ = UndoInfo{text, hangulOf(keys_), *trailing, Intent::korean};
    }
  }
  if (!segs.empty()) lastLanguage_ = segs.back().language;
  afterDigits_ = false;
  clearWord();
  return trailing ? text + *trailing : text;
}

// Needs at least one key, which wordCut() ensures by its length check.
std::optional<size_t> TypingSession::longRunCut(std::string_view keys, char32_t key) {
  const auto isVowel = [](char32_t k) {
    const auto j = Dubeolsik::jamo(k);
    return j && *j >= U'ㅏ' && *j <= U'ㅣ';
  };
  const auto last = static_cast<unsigned char>(keys.back());
  // keys holds UTF-8, so a last byte of 0x80 or above is part of a longer character and must not
  // be looked up as a key.
  if (last < 0x80 && isVowel(key) && !isVowel(last)) return 1;
  if (keys.size() >= 2 * kMaxWordKeys) return 0;
  return std::nullopt;
}

std::string TypingSession::type(char32_t key) {
  // A run of letters longer than any word is read as words of about kMaxWordKeys keys, so a key
  // costs the same however long the run is (see wordCut).
  std::string settled;
  // With 64 keys ending in r (ㄱ) and k (ㅏ) arriving, the first 63 are committed and r opens the
  // new word, which k then joins. The last key is saved first because commitParts() empties keys_.
  if (const auto cut = wordCut(keys_, key)) {
    const auto last = static_cast<unsigned char>(keys_.back());
    if (*cut == 1) {
      keys_.pop_back();
      run_.assign(classifier_, keys_);
      reread();
    }
    const Parts parts = commitParts();
    settled = parts.pending + parts.word;
    if (*cut == 1) {
      utf8::append(keys_, last);
      run_.push(classifier_, last);
    }
  }
  undo_.reset();
  utf8::append(keys_, key);
  run_.push(classifier_, key);
  reread();
  // clearWord() dropped decided_ when the earlier word began to wait, so this holds until the new
  // word has a reading of its own.
  if (pending_.empty() || (!forced_ && !decided_)) return settled;
  return settled + resolvePending(language());
}

std::optional<std::string> TypingSession::space() {
  undo_.reset();
  // A word after digits is settled by them, not by the next word: it does not wait.
  const bool digits = digitsDecide();
  if (keys_.empty()) {
    afterDigits_ = false;
    if (pending_.empty()) return std::nullopt;
    return resolvePending(std::nullopt) + " ";
  }
  // Waiting is only for words that nothing else settles. A maxPending_ of zero or less turns it
  // off.
  if (!forced_ && !digits && mode_ == InputMode::automatic &&
      pending_.size() < static_cast<size_t>(std::max(maxPending_, 0)) &&
      !userLexicon_.language(keys_)) {
    const double prior = priorOf(lastLanguage_);
    const bool scored = run_.scored();
    const double ko = scored ? run_.koreanFinalScore()
                             : classifier_.languageScore(Intent::korean, keys_, true, false);
    const double en = scored ? run_.englishFinalScore()
                             : classifier_.languageScore(Intent::english, keys_, true, false);
    // The margin includes the prior: a word scoring 1.5 better as English after a Korean word,
    // with a prior of 1.5, comes to 0 and waits. A word read as several segments does not wait.
    if (std::abs(ko - en + prior) < classifier_.threshold &&
        run_.analyze(classifier_, true, prior).segments.size() == 1) {
      pending_.push_back(keys_);
      clearWord();
      // An empty string means the space was taken and the word waits; nullopt means there was
      // nothing to commit.
      return std::string();
    }
  }
  const std::vector<Segment> segs = finalSegments();
  const std::optional<Intent> lookAhead =
      segs.empty() ? std::nullopt : std::optional<Intent>(segs.front().language);
  // Must run before commitWord(): the waiting words come first in the text, and the current word
  // is then read again with the lastLanguage_ they leave behind.
  std::string out = resolvePending(lookAhead);
  out += commitWord(" ");
  return out;
}

bool TypingSession::backspace() {
  undo_.reset();
  if (!keys_.empty()) {
    keys_.erase(utf8::lastCharacterStart(keys_));
    if (keys_.empty()) {
      clearWord();
    } else {
      run_.assign(classifier_, keys_);
      reread();
    }
    return true;
  }
  // With no current keys, the newest waiting word becomes the current word again, losing only its
  // space.
  if (!pending_.empty()) {
    keys_ = pending_.back();
    pending_.pop_back();
    run_.assign(classifier_, keys_);
    reread();
    return true;
  }
  return false;
}

bool TypingSession::toggle() {
  if (keys_.empty()) return false;
  Intent current = lastLanguage_;
  if (forced_) {
    current = *forced_;
  } else if (decided_) {
    // A mixed reading counts as not English, so it becomes English.
    const auto reading = fitted(*decided_);
    current = reading.size() == 1 ? reading.front().language : Intent::korean;
  }
  // Nothing is reread, because forced_ overrides decided_ wherever the word is shown or committed.
  forced_ = current == Intent::english ? Intent::korean : Intent::english;
  return true;
}

void TypingSession::force(Intent language) {
  if (keys_.empty()) return;
  forced_ = language;
  quietForce_ = true;
}

void TypingSession::resume(std::string keys) {
  keys_ = std::move(keys);
  run_.assign(classifier_, keys_);
  forced_.reset();
  decided_.reset();
  quietForce_ = false;
  reread();
}

// The next word takes its context from the language the user chose, and the alternative is learned
// so the same keys are settled by the dictionary next time.
void TypingSession::didUndo() {
  if (undo_) {
    lastLanguage_ = undo_->alternativeLanguage;
    if (userLexicon_.add(undo_->alternative)) learned_.push_back(undo_->alternative);
  }
  undo_.reset();
}

TypingSession::Parts TypingSession::commitParts() {
  undo_.reset();
  std::optional<Intent> lookAhead;
  if (!keys_.empty()) {
    const auto segs = finalSegments();
    if (!segs.empty()) lookAhead = segs.front().language;
  }
  Parts parts;
  parts.pending = resolvePending(lookAhead);
  // Copied before commitWord(), which clears keys_.
  parts.keys = keys_;
  if (!keys_.empty()) parts.word = commitWord(std::nullopt);
  return parts;
}

std::string TypingSession::commit() {
  Parts parts = commitParts();
  return parts.pending + parts.word;
}

std::vector<std::string> TypingSession::drainLearned() {
  std::vector<std::string> out;
  out.swap(learned_);
  return out;
}

void TypingSession::setMode(InputMode mode) {
  mode_ = mode;
  if (!keys_.empty()) {
    // An unsure reread() would otherwise leave the old mode's reading in place. A forced language
    // survives the change.
    decided_.reset();
    reread();
  }
}

std::string TypingSession::display() const {
  std::string out;
  for (const auto& keys : pending_) {
    // A preview without look-ahead, judging each waiting word against lastLanguage_ alone, so
    // resolvePending() may still settle it differently.
    const Intent language = pendingLanguage(keys, priorOf(lastLanguage_)).value_or(lastLanguage_);
    out += language == Intent::korean ? hangulOf(keys) : keys;
    out += ' ';
  }
  if (!keys_.empty()) out += render(segments());
  return out;
}

std::string TypingSession::signature() const {
  std::string out;
  for (const auto& segment : segments()) {
    if (!out.empty()) out += '+';
    out += toString(segment.language);
  }
  return out;
}

}  // namespace sorim
