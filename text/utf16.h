// Offsets in UTF-16 code units, as the input controller and some input frameworks count them,
// and the character (code point) offsets they stand for, over UTF-16 text or over code points.
// Example: in u"a가😀b" the character offset 3 is the unit offset 4; the unit offset 3 falls
// inside the surrogate pair of 😀 and is no character offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sorim::utf16 {

// The unit offset of a character offset, clamped to the text.
int64_t unitOffset(std::u16string_view text, int64_t characters);
int64_t unitOffset(std::u32string_view text, size_t characters);

// The character offset of a unit offset; none when it is negative, past the end or inside a
// surrogate pair.
std::optional<int64_t> characterOffset(std::u16string_view text, int64_t units);
std::optional<size_t> characterOffset(std::u32string_view text, int64_t units);

}  // namespace sorim::utf16
