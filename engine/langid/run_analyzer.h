// The reading of a run of keys kept up to date key by key: what IntentClassifier::analyze
// computes for the whole run, without starting over at every key. Per key it adds one n-gram term
// to the score of every right part (the terms of right parts longer than the n-gram context are
// shared), advances the lexicon positions of the right parts that are still word prefixes,
// feeds one composer per right part until it falls in step with the composer of the whole run,
// and scores the new left part once. A split position is scored in full only when a cheap upper
// bound says it could beat the whole-run reading.
// Example: push d, k, s, s, u, d one by one; analyze(c, false, 1.5) equals
// c.analyze("dkssud", false, 1.5).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hangul/hangul_composer.h"
#include "engine/langid/intent.h"

namespace sorim {

struct IntentClassifier;

class RunAnalyzer {
 public:
  // Forgets the run; keeps the storage.
  void clear();
  // Appends one key. A run that holds anything but ASCII letters has no reading.
  void push(const IntentClassifier& classifier, char32_t key);
  // Starts over with the given keys.
  void assign(const IntentClassifier& classifier, std::string_view keys);

  const std::string& keys() const { return keys_; }

  // IntentClassifier::analyze of the run. The classifier must be the one the keys were pushed
  // with.
  Analysis analyze(const IntentClassifier& classifier, bool final, double prior) const;
  // The same reading without building segments: one language for the whole run, or a split at
  // a key position with the language of the first part.
  struct Reading {
    bool any = false;  // false: the run has no reading (empty, or not only letters)
    bool split = false;
    Intent first = Intent::korean;
    size_t at = 0;
    bool confident = false;
  };
  Reading read(const IntentClassifier& classifier, bool final, double prior) const;
  // The segments of a reading, written over segments (reusing its storage).
  void fill(const Reading& reading, std::vector<Segment>& segments) const;
  // languageScore(korean / english, keys, final: true, afterEnglish: false) of the whole run.
  double koreanFinalScore() const { return koreanLeft_.back(); }
  double englishFinalScore() const { return englishLeft_.back(); }
  // Whether the run is a non-empty run of ASCII letters (the scores above are defined).
  bool scored() const { return valid_ && !keys_.empty(); }

 private:
  // The unit a composer is building, if any.
  struct Pending {
    bool present = false;
    HangulUnit::Kind kind = HangulUnit::Kind::syllable;
    bool abbreviation = false;  // a lone jamo that chat writes alone
  };
  // Units finished by a composer, counted.
  struct Counts {
    int units = 0;        // finished units
    int nonSyllable = 0;  // finished lone consonants and vowels
    int violating = 0;    // finished units that are not a lone abbreviation jamo
    HangulUnit::Kind lastKind = HangulUnit::Kind::syllable;
  };
  // What a composer has built: its counts and the unit it is building.
  struct Composed {
    Counts counts;
    Pending pending;
  };
  // A right part's composer state, fed on its own (with a composer of composers_) until it is in
  // the same state as the composer of the whole run; from then on its counts are the whole
  // run's plus a fixed offset.
  struct Track : Composed {
    bool joined = false;
    int unitsOffset = 0, nonSyllableOffset = 0, violatingOffset = 0;
  };
  // A right part not joined yet and the composer that feeds it.
  struct Unjoined {
    uint32_t j = 0;
    uint32_t composer = 0;
  };
  // One language model's view of the run: the scores of the right parts and their lexicon nodes.
  struct Side {
    uint64_t whole = 0;             // n-gram state after the run (NgramModel::State)
    size_t context = 0;             // the model's order less one
    std::vector<uint64_t> state;    // state[j]: n-gram state after keys j.. while they are fewer
                                    // than the context (then it is the run's)
    std::vector<double> right;      // right[j]: n-gram log score of keys j.. (right[0]: the run);
                                    // read through rightOf
    std::vector<uint32_t> node;     // node[j]: lexicon node of keys j.., or LexiconTrie::kNoNode
    std::vector<uint32_t> live;     // the j whose node is not kNoNode
    std::vector<double> prefix;     // prefix[j]: n-gram log score of the first j keys
    std::vector<uint32_t> prefixNode;  // lexicon node of the first j keys
  };

  static void feed(Composed& composed, HangulComposer& composer, char32_t key);
  static int broken(const Counts& counts, const Pending& pending, bool final);
  int rightBroken(size_t j, bool final) const;
  void notePending();
  int rightShifts(size_t j) const;
  // Adds key i to one side: the n-gram terms of every right part and the lexicon positions.
  void pushSide(Side& side, const class LanguageModel& model, int32_t id, unsigned char byte);
  // The n-gram log score of keys j.. on one side (right[j] completed for an old start).
  double rightOf(const Side& side, size_t j) const;
  // ln P($ | the last keys of the right part from j) for one side.
  double endTerm(const Side& side, const LanguageModel& model, size_t j) const;
  // The pending unit of a composer, looked at once per key.
  static Pending pendingOf(const HangulComposer& composer);

  std::string keys_;
  bool valid_ = true;
  Side english_, korean_, suffix_;
  HangulComposer wholeComposer_;
  Composed whole_;
  int pendingOpen_ = 0, pendingFinal_ = 0;  // what whole_'s pending unit adds to a broken count
  std::vector<Track> tracks_;         // tracks_[j]: the composer state of keys j.. (j >= 1)
  std::vector<Unjoined> unjoined_;    // the right parts not joined yet
  // Composers of right parts; those of joined parts are spare and reused with their storage.
  std::vector<HangulComposer> composers_;
  std::vector<uint32_t> spare_;
  // What the first j keys hold, for j = 0 .. the run's length.
  struct Before {
    int pointlessShifts = 0;
    int layoutShifts = 0;        // Shifts meaningful in Korean (Q W E R T O P)
    bool onlySyllables = false;  // they type whole syllables only, with no pointless Shift
  };
  std::vector<Before> before_;
  std::vector<uint8_t> shiftAlone_;   // key j is a pointless Shift with no key before it
  std::vector<double> englishLeft_;   // [j]: English score of the first j keys as a finished word
  std::vector<double> koreanLeft_;    // [j]: penalised Korean score of the same
  // The longest beginning of the run that is a capitalised word: a pointless Shift, then
  // lower-case letters only (0 when the first key is no such Shift).
  size_t capitalisedEnd_ = 0;
};

}  // namespace sorim
