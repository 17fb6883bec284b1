// UTF-8 <-> code point conversion for our string interfaces.
// Interfaces take and return UTF-8 std::string; inside, a character is one code point
// (char32_t). Example: decode("가a") == U"가a"; truncated("가나다", 4) == "가…".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorim::utf8 {

// Decodes the character at text[i] and advances i past it; none (advancing one byte) when the
// bytes there are not valid UTF-8.
[[nodiscard]] std::optional<char32_t> next(std::string_view text, size_t& i);

// Decodes UTF-8; none when the text is not valid UTF-8 (overlong forms, surrogates and
// truncated sequences are invalid).
[[nodiscard]] std::optional<std::u32string> decodeStrict(std::string_view text);

// Whether the bytes are valid UTF-8.
bool isValid(std::string_view text);

// Decodes UTF-8, replacing each invalid byte with U+FFFD.
std::u32string decode(std::string_view text);

// The text with each invalid byte replaced by U+FFFD; valid text as it is.
std::string repaired(std::string_view text);

void append(std::string& out, char32_t c);
std::string encode(std::u32string_view text);
std::string encode(char32_t c);

// The number of code points of valid UTF-8 text (invalid bytes count one each).
size_t length(std::string_view text);

// Where the last character starts, as next() reads the text (an invalid byte is a character
// of its own); 0 for empty text.
size_t lastCharacterStart(std::string_view text);

// The length in UTF-16 code units: a character outside the Basic Multilingual Plane counts two,
// an invalid byte one.
size_t utf16Length(std::string_view text);

// The text when it has at most maxBytes bytes; otherwise its longest prefix of at most maxBytes
// bytes that splits no multi-byte sequence, followed by "…" (so the result may be longer than
// maxBytes by the three bytes of the ellipsis).
std::string truncated(std::string_view text, size_t maxBytes);

}  // namespace sorim::utf8
