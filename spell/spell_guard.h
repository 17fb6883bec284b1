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
