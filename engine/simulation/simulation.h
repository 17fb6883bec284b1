// Measures the automatic Korean/English decision on real text: works out the keys that type a
// line on the 2-set layout, feeds them one by one to a fresh typing session as the input method
// would, and compares what is committed with the line. It sits above the typing session, which
// it drives, and above the classifier it measures.
// Example: run("API를 호출", classifier).got == "API를 호출" when every word comes out right.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/langid/intent_classifier.h"

namespace sorim::Simulation {

// A word (with the keys that type it) or a separator (without keys).
struct Token {
  std::string text;
  std::optional<std::string> keys;
  bool operator==(const Token&) const = default;
};

struct SimulatedLine {
  std::string intended;
  std::string got;
  std::vector<std::pair<std::string, std::string>> wrongWords;  // (intended, committed)
  int wordCount = 0;
  std::vector<std::string> flickered;  // words whose reading returned to an earlier one
};

// The lines of a corpus: split at LF; empty lines and lines starting with "#" are dropped.
std::vector<std::string> lines(std::string_view text);
// Words are maximal runs of characters that have keys (ASCII letters, Hangul syllables and
// jamo); every other character is a separator of its own. A character is a user-perceived
// character (grapheme cluster): a letter with a combining mark is one separator.
std::vector<Token> tokenize(std::string_view line);
// The words that differ between an intended line and what was committed, pieces split at every
// space: (intended, committed) at each position that differs, or, when the two have different
// numbers of pieces, the single pair of the whole lines.
std::vector<std::pair<std::string, std::string>> compare(std::string_view intended,
                                                         std::string_view got);
// With protectCode the line goes through a sentence buffer with code protection on, as in the
// input method; without it straight through a typing session (the pure language decision).
SimulatedLine run(std::string_view line, const IntentClassifier& classifier,
                  bool protectCode = false);

}  // namespace sorim::Simulation
