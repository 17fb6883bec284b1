/*
 * Reads word-frequency lists line by line: parse splits a line into fields and parseCount turns
 * the second one into a number. A line that fails either step is dropped silently, while zero,
 * negative and repeated entries go through to the caller.
 */
#include "engine/langid/frequency_list.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "text/split.h"

namespace sorim::FrequencyList {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number and nothing else: [+-]? (d+ (. d*)? | . d+) ([eE] [+-]? d+)?
std::optional<double> parseCount(std::string_view field) {
  size_t i = 0;
  const size_t n = field.size();
  if (i < n && (field[i] == '+' || field[i] == '-')) ++i;
  // Digits on both sides of the point share this count, so "5." and ".5" pass and "." does not.
  size_t digits = 0;
  while (i < n && isDigit(field[i])) ++i, ++digits;
  if (i < n && field[i] == '.') {
    ++i;
    while (i < n && isDigit(field[i])) ++i, ++digits;
  }
  // Also ends an empty field, so field[0] below exists.
  if (digits == 0) return std::nullopt;
  if (i < n && (field[i] == 'e' || field[i] == 'E')) {
    ++i;
    if (i < n && (field[i] == '+' || field[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < n && isDigit(field[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  // This scan is needed because from_chars alone would accept "inf" and read "12x" as 12.
  if (i != n) return std::nullopt;

  // from_chars takes no leading plus sign.
  const size_t start = field[0] == '+' ? 1 : 0;
  double value = 0;
  const auto result = std::from_chars(field.data() + start, field.data() + n, value);
  // A count beyond the range of a double is not a count either.
  if (result.ec != std::errc() || result.ptr != field.data() + n) return std::nullopt;
  return value;
}

}  // namespace

std::vector<Entry> parse(std::string_view listText) {
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(std::count(listText.begin(), listText.end(), '\n')) + 1);
  text::forEachLine(listText, [&](std::string_view line, size_t) {

    std::string_view fields[2];
    int count = 0;
    // A third field ends the loop with count at 3, enough to refuse the line. Runs of spaces make
    // no empty fields.
    for (size_t i = 0; i < line.size() && count <= 2;) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      const size_t end = std::min(line.find(' ', i), line.size());
      if (count < 2) fields[count] = line.substr(i, end - i);
      ++count;
      i = end;
    }
    if (count != 2) return;
    if (auto value = parseCount(fields[1])) entries.emplace_back(std::string(fields[0]), *value);
  });
  return entries;
}

}  // namespace sorim::FrequencyList
