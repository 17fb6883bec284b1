/*
 * Works in code points for the character queries and in UTF-16 for the grapheme cut, with ICU
 * supplying the Unicode data.
 */
#include "engine/util/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace sorim::unicode {

char32_t lowerFirst(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool isUppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_charType(static_cast<UChar32>(c)) == U_UPPERCASE_LETTER;
}

bool isLetterOrNumber(char32_t c) {
  // The mask has one bit set, for the character's own category, so a single AND tests every L and
  // N subcategory.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool removeLastGrapheme(std::string& text) {
  if (text.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  int32_t cut = 0;
  if (U_SUCCESS(status)) {
    it->setText(u);
    // For "안녕" the length is 2 and the boundary before it is 1, which leaves "안".
    cut = it->preceding(u.length());
    if (cut == icu::BreakIterator::DONE) cut = 0;
  } else {
    // Without a break iterator, one code point goes, never half a surrogate pair.
    cut = u.moveIndex32(u.length(), -1);
  }
  std::string kept;
  u.tempSubString(0, cut).toUTF8String(kept);
  text = std::move(kept);
  return true;
}

}  // namespace sorim::unicode
