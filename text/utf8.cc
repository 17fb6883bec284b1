/*
 * Converts between UTF-8 bytes and code points. next() is the one decoder: it moves the index past
 * a whole sequence or past a single bad byte, and the functions that validate, decode, count or
 * find the last character loop over it, so they agree on what a character is. append() is the
 * encoder behind both encode() forms. truncated() looks only at raw bytes.
 */
#include "text/utf8.h"

namespace sorim::utf8 {

// The caller must ensure i < text.size(), since the first byte is read unchecked.
std::optional<char32_t> next(std::string_view text, size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t c = 0;
  // The smallest code point that needs this many bytes; a lower result is an overlong form, such
  // as C0 80, which decodes to 0.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  // i + extra is the index of the sequence's last byte, which must lie inside the text.
  if (i + extra >= text.size()) {
    ++i;
    return std::nullopt;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    // Only the lead byte is skipped, so the byte that broke the sequence is read afresh: E0 41 42
    // gives one invalid byte, then 'A' and 'B'.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    // For "가" (EA B0 80) c goes from 0xA to 0x2B0 to 0xAC00.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += extra + 1;
  return c;
}

std::optional<std::u32string> decodeStrict(std::string_view text) {
  std::u32string out;
  // There are never more characters than bytes, so this reserve suffices.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = next(text, i);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

bool isValid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (!next(text, i)) {
      return false;
    }
  }
  return true;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(next(text, i).value_or(U'\uFFFD'));
  return out;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // The reverse of next(): U+AC00 gives E0|A = EA, 80|30 = B0 and 80|0 = 80.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append(out, c);
  return out;
}

std::string encode(char32_t c) {
  std::string out;
  append(out, c);
  return out;
}

std::string repaired(std::string_view text) {
  if (isValid(text)) return std::string(text);
  return encode(decode(text));
}

size_t lastCharacterStart(std::string_view text) {
  size_t start = 0;
  // Scans from the front so that the split matches next() even around invalid bytes; the cost
  // grows with the whole text.
  for (size_t i = 0; i < text.size();) {
    start = i;
    (void)next(text, i);
  }
  return start;
}

size_t length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) (void)next(text, i);
  return n;
}

size_t utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = next(text, i);
    units += (c && *c > 0xFFFF) ? 2 : 1;
  }
  return units;
}

std::string truncated(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // text[end] is the first byte left out, and it exists because the text is longer than maxBytes.
  // For "가나다" and 4, byte 4 continues 나, so end drops to 3, the start of 나.
  size_t end = maxBytes;
  // Back up over continuation bytes so that no sequence is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

}  // namespace sorim::utf8
