// The per-word state machine: holds the keys of the word being typed, reads them as Korean,
// English or a mix on every key, lets a word whose language is unclear at the space wait for the
// next word's context, commits words with their final rendering, remembers the last automatic
// decision for undo and learns words the user overrode.
// Example: type d k s s u d, then space() returns "안녕 " and undo() describes dkssud as the
// English alternative.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/langid/intent_classifier.h"
#include "engine/langid/run_analyzer.h"
#include "engine/typing/user_lexicon.h"

namespace sorim {

// How words are rendered: decided per word, or always in one language.
enum class InputMode { automatic, korean, english };

// "auto", "korean", "english".
std::string_view toString(InputMode mode);
std::optional<InputMode> inputModeFromString(std::string_view name);
inline constexpr InputMode kAllInputModes[] = {InputMode::automatic, InputMode::korean,
                                               InputMode::english};

// The last automatic decision, as long as it can be undone.
struct UndoInfo {
  std::string text;         // the word as committed
  std::string alternative;  // the other reading of the same keys
  std::string trailing;     // what was committed right after the word
  Intent alternativeLanguage;

  bool operator==(const UndoInfo&) const = default;
};

class TypingSession {
 public:
  TypingSession(IntentClassifier classifier, Intent startLanguage);

  // The most keys of one word: the key after them starts a new word.
  static constexpr size_t kMaxWordKeys = 64;
  // Whether a run of keys of kMaxWordKeys or more is cut into words before the next key, and
  // how many keys at the run's end go with the new word: 1 where a Korean syllable starts (a
  // consonant key followed by a vowel key: the consonant goes with the new word, as the composer
  // would move it, so no syllable is torn), 0 at twice the length for a run with no such place;
  // none while the run goes on.
  static std::optional<size_t> wordCut(std::string_view keys, char32_t key) {
    if (keys.size() < kMaxWordKeys) return std::nullopt;
    return longRunCut(keys, key);
  }

  // Appends a key and re-reads the word; returns text that became final (waiting words settled
  // by this key), usually empty.
  std::string type(char32_t key);
  // Text to commit for a space; empty when the word waits; none when the session holds nothing.
  std::optional<std::string> space();
  // Takes back one key, or the space after the newest waiting word. False when idle.
  bool backspace();
  // Flips the language of the current word (a mixed word becomes English). False without keys.
  bool toggle();
  // Forces the current word into a language without learning it (code protection).
  void force(Intent language);
  // Reopens a finished word for editing.
  void resume(std::string keys);
  // The owner replaced the word described by undo() with its alternative.
  void didUndo();

  struct Parts {
    std::string pending;  // the waiting words, resolved, each followed by a space
    std::string word;     // the current word's rendering, without trailing space
    std::string keys;     // the current word's keys
  };
  // Commits everything without a trailing space and records no undo.
  Parts commitParts();
  std::string commit();
  // Words learned since the last call.
  std::vector<std::string> drainLearned();

  // The uncommitted text: waiting words (each with its space), then the current word.
  std::string display() const;
  // The languages of the current word's segments joined with "+", e.g. "english+korean".
  std::string signature() const;

  bool isEmpty() const { return keys_.empty() && pending_.empty(); }
  std::vector<Segment> segments() const;
  Intent language() const;

  const IntentClassifier& classifier() const { return classifier_; }
  void setClassifier(IntentClassifier classifier);
  double contextPrior() const { return contextPrior_; }
  void setContextPrior(double prior) { contextPrior_ = prior; }
  int maxPending() const { return maxPending_; }
  void setMaxPending(int count) { maxPending_ = count; }
  // The word being typed starts straight after digits (3시, 10개): with the classifier's
  // after-digits addition on, it is read with its digit prior and never waits for the next word.
  // A space and the commit of a word clear it; the owner sets it after each digit.
  void setAfterDigits(bool after) { afterDigits_ = after; }
  bool afterDigits() const { return afterDigits_; }
  const std::string& keys() const { return keys_; }
  Intent lastLanguage() const { return lastLanguage_; }
  const std::vector<std::string>& pending() const { return pending_; }
  const std::optional<UndoInfo>& undo() const { return undo_; }
  InputMode mode() const { return mode_; }
  // Re-reads the current word in the new mode.
  void setMode(InputMode mode);
  const UserLexicon& userLexicon() const { return userLexicon_; }
  void setUserLexicon(UserLexicon lexicon) { userLexicon_ = std::move(lexicon); }
  const std::vector<std::string>& learned() const { return learned_; }

 private:
  static std::optional<size_t> longRunCut(std::string_view keys, char32_t key);
  double priorOf(Intent language) const;
  // The prior of the word being typed: from the previous word's language, or the digit prior.
  double wordPrior() const;
  bool digitsDecide() const { return afterDigits_ && classifier_.additions.afterDigits; }
  std::optional<Intent> modeLanguage() const;
  // The language of a waiting word judged with the given prior; none when nothing decides it.
  std::optional<Intent> pendingLanguage(const std::string& keys, double prior) const;
  void reread();
  // A reading fitted to the current keys: its languages over every key typed.
  std::vector<Segment> fitted(const std::vector<Segment>& reading) const;
  std::vector<Segment> finalSegments() const;
  std::string resolvePending(std::optional<Intent> lookAhead);
  std::string commitWord(const std::optional<std::string>& trailing);
  void clearWord();

  IntentClassifier classifier_;
  double contextPrior_ = 1.5;
  int maxPending_ = 1;
  std::string keys_;
  RunAnalyzer run_;  // the reading of keys_, kept up to date key by key
  std::optional<Intent> forced_;
  bool quietForce_ = false;
  std::optional<std::vector<Segment>> decided_;
  Intent lastLanguage_;
  std::vector<std::string> pending_;
  std::optional<UndoInfo> undo_;
  InputMode mode_ = InputMode::automatic;
  bool afterDigits_ = false;
  UserLexicon userLexicon_;
  std::vector<std::string> learned_;
};

}  // namespace sorim
