// Decides whether a correction engine's answer may replace what the user typed. Only answers
// that stay very close to the user's text pass: spacing changes are free, a small number of
// character edits is allowed, anything longer or further away is rejected and the user's text
// stays. Characters are grapheme clusters compared under canonical equivalence.
// Example: accept("아버지가방에들어가신다", "아버지가 방에 들어가신다") passes unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorim::SpellGuard {

inline constexpr double kMaxChangeRatio = 0.3;
inline constexpr int kMinimumAllowance = 2;

// Whether the text holds at least one precomposed Hangul syllable (U+AC00..U+D7A3).
bool needsCorrection(std::string_view text);

// The text that may replace the original: the cleaned answer (markers removed in one pass each,
// surrounding quotes removed) between the original's own leading and trailing whitespace; none
// when rejected. An answer far longer than the original is rejected at once.
std::optional<std::string> accept(std::string_view original, std::string_view corrected);

// What an answer that is close enough in letters may still have changed in meaning.
enum class MeaningChange {
  none,
  negation,  // a negation dropped or added: 안, 못, 않, 없, -지 말, 아니; not, no, never, -n't, …
  number,    // a run of digits changed
  name,      // a syllable replaced by an unlike one (철수 → 영희), or a Latin word changed
};

// Whether the accepted text says something else than the original, whatever its spacing.
// Spelling fixes keep their syllables alike (one of initial consonant, or vowel and final, the
// same: 됬→됐, 몇일→며칠, 않→안), so a syllable replaced by an unlike one is taken for another
// word. Latin words and digits must come back as typed (the instructions leave them alone).
// Example: changedMeaning("내일은 학교에 안 가요", "내일은 학교에 가요") is negation.
MeaningChange changedMeaning(std::string_view original, std::string_view accepted);

// The answer with a leading reasoning block (<think>…</think>, <thinking>…</thinking>, as local
// reasoning models write them) removed; none when the answer is a block that never ends.
// Anything else comes back unchanged.
std::optional<std::string> withoutReasoning(std::string_view answer);

// Levenshtein distance between two character sequences (each character a normalised grapheme
// cluster), in memory linear in the second.
int distance(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The first protected word that the original contains and the accepted text no longer does
// (case-sensitive, canonically equivalent substring search); none when the correction kept
// them all.
std::optional<std::string> removedProtectedWord(std::string_view original,
                                                std::string_view accepted,
                                                const std::vector<std::string>& protectedWords);

}  // namespace sorim::SpellGuard
