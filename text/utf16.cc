/*
 * Converts between character and UTF-16 unit offsets by walking from the start of the text, so
 * each call costs time in proportion to the offset. A lead surrogate, or a code point above
 * U+FFFF, counts two units.
 */
#include "text/utf16.h"

#include <algorithm>

namespace sorim::utf16 {
namespace {

bool isLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

int64_t unitsOf(char32_t c) { return c > 0xFFFF ? 2 : 1; }

}  // namespace

int64_t unitOffset(std::u16string_view text, int64_t characters) {
  const auto size = static_cast<int64_t>(text.size());
  int64_t units = 0;
  for (int64_t seen = 0; seen < characters && units < size; ++seen)
    units += isLeadSurrogate(text[static_cast<size_t>(units)]) ? 2 : 1;
  // An unpaired lead surrogate at the very end counts two and overshoots by one; the clamp brings
  // it back.
  return std::min(units, size);
}

int64_t unitOffset(std::u32string_view text, size_t characters) {
  int64_t units = 0;
  for (size_t i = 0; i < characters && i < text.size(); ++i) units += unitsOf(text[i]);
  return units;
}

std::optional<int64_t> characterOffset(std::u16string_view text, int64_t units) {
  if (units < 0 || units > static_cast<int64_t>(text.size())) return std::nullopt;
  int64_t characters = 0;
  int64_t at = 0;
  while (at < units) {
    at += isLeadSurrogate(text[static_cast<size_t>(at)]) ? 2 : 1;
    ++characters;
  }
  // In u"a가😀b", units 3 steps through 1, 2 and 4, overshooting, so there is no answer.
  if (at != units) return std::nullopt;
  return characters;
}

std::optional<size_t> characterOffset(std::u32string_view text, int64_t units) {
  if (units < 0) return std::nullopt;
  int64_t at = 0;
  size_t i = 0;
  while (at < units && i < text.size()) at += unitsOf(text[i++]);
  // Catches both an overshoot inside a pair and a text that ended too early.
  if (at != units) return std::nullopt;
  return i;
}

}  // namespace sorim::utf16
