// Word-frequency lists: one entry per line, a word, one or more spaces, its count.
// Example: parse("hello 12\nworld  3.5\n") == {{"hello", 12}, {"world", 3.5}}.
// Lines that are not exactly two space-separated fields with a decimal count are skipped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorim::FrequencyList {

using Entry = std::pair<std::string, double>;

// The entries of a list text, in order. Splits lines at LF only and fields at U+0020 only, so a
// CR of a CR LF line end or a tab makes the count unreadable and the line is skipped. Counts are
// decimal numbers with an optional sign, fraction and exponent; hexadecimal, infinity and NaN
// are not counts.
std::vector<Entry> parse(std::string_view text);

}  // namespace sorim::FrequencyList
