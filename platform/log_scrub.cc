/*
 * Takes known secrets and key-shaped words out of a message, and lists the strings such a removal
 * has to look for. scrubbed first replaces the exact strings it was given, then walks the result
 * once, judging each run of token characters by its shape and blanking control characters.
 * textPieces returns the same type that scrubbed takes as secrets, so a user's text can be removed
 * word by word and in its JSON-escaped forms. No state outlives a call.
 */
#include "platform/log_scrub.h"

#include <algorithm>
#include <cctype>

#include "text/utf8.h"

namespace sorim::platform {
namespace {

// The bytes of kScrubbedMark are outside this set, so a mark put in by replaceAll passes through
// the later walk unchanged.
bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '+' || c == '=';
}

// The prefixes are tested first because they accept shorter tokens. A 40-digit lower-case
// hexadecimal hash has no upper-case letter and stays readable.
bool looksLikeKey(std::string_view token) {
  if (token.starts_with("sk-") && token.size() >= 8) return true;
  if (token.starts_with("AIza") && token.size() >= 12) return true;
  if (token.size() < 24) return false;
  bool upper = false, lower = false, digit = false;
  for (const char c : token) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    digit = digit || (c >= '0' && c <= '9');
  }
  return upper && lower && digit;
}

void replaceAll(std::string& text, std::string_view what) {
  // An empty string is found at every position, so the loop would insert marks without end.
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), kScrubbedMark);
    // Steps over the mark just written: the secret "…" (3 bytes) occurs inside it and would
    // otherwise be found again forever.
    at += kScrubbedMark.size();
  }
}

// The piece as a JSON string escaped to ASCII writes it ("\ud45c\uc2dd"), in both cases of
// the hexadecimal digits; none when it is ASCII already.
void addEscaped(std::vector<std::string>& pieces, std::string_view piece) {
  bool ascii = true;
  for (const char c : piece) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return;
  std::string escaped;
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char32_t c : utf8::decode(piece)) {
    const auto unit = [&](char32_t u) {
      escaped += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) escaped += kHex[(u >> shift) & 0xF];
    };
    if (c < 0x80) {
      escaped += static_cast<char>(c);
    } else if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  std::string upper = escaped;
  for (size_t i = 0; i + 1 < upper.size(); ++i)
    if (upper[i] == '\\' && upper[i + 1] == 'u')
      for (size_t j = i + 2; j < i + 6 && j < upper.size(); ++j)
        upper[j] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[j])));
  pieces.push_back(std::move(escaped));
  pieces.push_back(std::move(upper));
}

}  // namespace


std::vector<std::string> textPieces(std::string_view text, size_t minBytes) {
  std::vector<std::string> pieces;
  const auto add = [&](std::string_view piece) {
    // The length is that of the unescaped piece. With minBytes 3, "안녕 hi" gives the whole text and
    // "안녕", each with two escaped forms, while "hi" is dropped.
    if (piece.size() < minBytes) return;
    pieces.emplace_back(piece);
    addEscaped(pieces, piece);
  };
  add(text);
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') ++end;
    add(text.substr(i, end - i));
    i = end;
  }
  return pieces;
}


std::string scrubbed(std::string_view message, const std::vector<std::string>& secrets,
                     size_t maxBytes, size_t minSecretBytes) {
  std::string text = utf8::isValid(message) ? std::string(message) : utf8::encode(utf8::decode(message));
  // Longest first: a secret that holds another is taken out whole.
  std::vector<std::string_view> ordered;
  for (const auto& secret : secrets)
    if (secret.size() >= minSecretBytes) ordered.emplace_back(secret);
  // With "abc" before "abc123" the text would keep "[…]123".
  std::sort(ordered.begin(), ordered.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (const auto secret : ordered) replaceAll(text, secret);

  std::string out;
  out.reserve(text.size());
  bool afterBearer = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (isTokenChar(c)) {
      size_t end = i;
      while (end < text.size() && isTokenChar(text[end])) ++end;
      const std::string_view token(text.data() + i, end - i);
      if (afterBearer || looksLikeKey(token)) {
        out += kScrubbedMark;
      } else {
        out += token;
      }
      afterBearer = token == "Bearer" || token == "bearer";
      i = end;
      continue;
    }
    if (c != ' ') afterBearer = false;
    // Without the cast a signed char makes bytes from 0x80 up negative, and Hangul would turn into
    // spaces.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    ++i;
  }
  // Cutting comes last, so a key lying across the limit is recognised whole.
  if (out.size() > maxBytes) out = utf8::truncated(out, maxBytes);
  return out;
}

}  // namespace sorim::platform
