/*
 * Answers questions about single characters and finds or edits text boundaries through ICU. The
 * character tests pass a code point to ICU's property functions, with ASCII shortcuts for case.
 * The two grapheme functions share Utf8Breaks, whose byte offsets let them slice the original
 * bytes without converting them, and step by code point when it has no iterator. Normalization
 * goes through ICU's UTF-16 strings and back, while trimming works on decoded code points.
 */
#include "text/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

#include "text/utf8.h"

namespace sorim::unicode {
namespace {

// A character break iterator over UTF-8 text whose indexes are byte offsets; none when ICU
// cannot make one (its data missing) or the text is too long for it.
struct Utf8Breaks {
  // Stays null when the constructor returns before opening it; utext_close accepts null, so the
  // destructor needs no test.
  UText* text = nullptr;
  std::unique_ptr<icu::BreakIterator> it;

  // The UText reads the caller's bytes in place, so they must outlive this object. Failure shows
  // only as a null it, which callers must test before use.
  explicit Utf8Breaks(std::string_view utf8) {
    // ICU reports boundaries as int32_t, so offsets in longer text could not be represented.
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) return;
    UErrorCode status = U_ZERO_ERROR;
    text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return;
    it.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      it.reset();
      return;
    }
    it->setText(text, status);
    if (U_FAILURE(status)) it.reset();
  }
  ~Utf8Breaks() { utext_close(text); }
  // A copy would close the same UText a second time.
  Utf8Breaks(const Utf8Breaks&) = delete;
  Utf8Breaks& operator=(const Utf8Breaks&) = delete;
};

}  // namespace

char32_t lowerFirst(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool isUppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_charType(static_cast<UChar32>(c)) == U_UPPERCASE_LETTER;
}

bool isWhitespace(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool isLetterOrNumber(char32_t c) {
  // The mask holds one bit for the character's category, so a single AND tests whole groups: a
  // decimal digit of any script has its Nd bit inside U_GC_N_MASK.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  // ASCII without CR LF (the one ASCII pair that is a single character): a byte each.
  bool simple = true;
  for (size_t i = 0; i < text.size() && simple; ++i)
    simple = static_cast<unsigned char>(text[i]) < 0x80 &&
             !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
  if (simple) {
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
    return out;
  }
  Utf8Breaks breaks(text);
  if (!breaks.it) {
    // next() moves at least one byte even on invalid input, so the loop ends and the pieces leave
    // no gap.
    for (size_t i = 0; i < text.size();) {
      const size_t start = i;
      (void)utf8::next(text, i);
      out.push_back(text.substr(start, i - start));
    }
    return out;
  }
  int32_t start = breaks.it->first();
  for (int32_t end = breaks.it->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks.it->next()) {
    out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  }
  return out;
}

bool removeLastGrapheme(std::string& text) {
  if (text.empty()) return false;
  Utf8Breaks breaks(text);
  size_t cut = 0;
  if (breaks.it) {
    // The last boundary before the end is where the final cluster starts. It is found before the
    // erase because the iterator reads the string's own bytes.
    const int32_t at = breaks.it->preceding(static_cast<int32_t>(text.size()));
    cut = at == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(at);
  } else {
    cut = utf8::lastCharacterStart(text);  // without ICU's break data: one code point
  }
  text.erase(cut);
  return true;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // fromUTF8 turns invalid bytes into U+FFFD, so without this test two different broken texts
  // could compare equal.
  if (!utf8::isValid(a) || !utf8::isValid(b)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  // Both calls share status, and ICU functions do nothing once it holds a failure, so the single
  // check at the end covers both.
  auto normalized = [&](std::string_view s) {
    return nfc->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))),
        status);
  };
  const icu::UnicodeString left = normalized(a);
  const icu::UnicodeString right = normalized(b);
  return U_SUCCESS(status) && left == right;
}

std::string nfc(std::string_view text) {
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString normalized;
  // If ICU fails, the text is returned unnormalized; its invalid bytes are replaced either way,
  // since s has already been through fromUTF8.
  if (U_SUCCESS(status)) normalized = normalizer->normalize(s, status);
  std::string out;
  (U_SUCCESS(status) ? normalized : s).toUTF8String(out);
  return out;
}

std::string trimWhitespace(std::string_view text) {
  // Tabs, line breaks and U+0085 are control characters outside category Z, hence the explicit
  // ranges.
  const auto trimmed = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 ||
           (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
  };
  // Decoding first lets the scan from the end step by whole characters. Text that is all
  // whitespace leaves start equal to end and gives an empty string.
  const std::u32string chars = utf8::decode(text);
  size_t start = 0, end = chars.size();
  while (start < end && trimmed(chars[start])) ++start;
  while (end > start && trimmed(chars[end - 1])) --end;
  return utf8::encode(std::u32string_view(chars).substr(start, end - start));
}

}  // namespace sorim::unicode
