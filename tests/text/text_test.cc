// The shared text library: UTF-8 decoding and cutting, UTF-16 offsets, trimming, grapheme
// boundaries and canonical equivalence, on the texts that break hand-made versions (invalid
// bytes, surrogate pairs, decomposed Hangul, emoji sequences).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/split.h"
#include "text/unicode.h"
#include "text/utf16.h"
#include "text/utf8.h"

namespace sorim {
namespace {

TEST(Utf8Test, DecodeStrictRefusesWhatIsNotUtf8) {
  struct Row {
    std::string bytes;
    std::optional<std::u32string> decoded;
  } rows[] = {
      {"가a😀", U"가a😀"},
      {"", U""},
      {"\xC0\xAF", std::nullopt},          // overlong "/"
      {"\xED\xA0\x80", std::nullopt},      // a surrogate
      {"\xEA\xB0", std::nullopt},          // truncated "가"
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(utf8::decodeStrict(row.bytes), row.decoded);
    EXPECT_EQ(utf8::isValid(row.bytes), row.decoded.has_value());
  }
  // The lenient decoder replaces each invalid byte and keeps going.
  EXPECT_EQ(utf8::decode("a\xEA\xB0z"), U"a\uFFFD\uFFFDz");
  EXPECT_EQ(utf8::encode(U"가a😀"), "가a😀");
}

TEST(Utf8Test, LengthsInCharactersAndUtf16Units) {
  EXPECT_EQ(utf8::length("a가😀"), 3u);
  EXPECT_EQ(utf8::utf16Length("a가😀"), 4u);
  EXPECT_EQ(utf8::length("a\xFF"), 2u);
  EXPECT_EQ(utf8::utf16Length("a\xFF"), 2u);
  // Where the last character starts: an invalid byte, even a stray continuation byte, is one.
  EXPECT_EQ(utf8::lastCharacterStart("a가😀"), 4u);
  EXPECT_EQ(utf8::lastCharacterStart("가\x80"), 3u);
  EXPECT_EQ(utf8::lastCharacterStart("a\xFF"), 1u);
  EXPECT_EQ(utf8::lastCharacterStart(""), 0u);
}

TEST(Utf8Test, TruncatedNeverSplitsACharacter) {
  struct Row {
    std::string text;
    size_t maxBytes;
    std::string expected;
  } rows[] = {
      {"hello", 5, "hello"},
      {"hello", 4, "hell…"},
      {"가나다", 9, "가나다"},
      {"가나다", 8, "가나…"},
      {"가나다", 4, "가…"},
      {"가나다", 2, "…"},
      {"a😀", 3, "a…"},
      {"", 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text + " " + std::to_string(row.maxBytes));
    EXPECT_EQ(utf8::truncated(row.text, row.maxBytes), row.expected);
  }
}

TEST(Utf16Test, OffsetsOverUtf16TextAndCodePoints) {
  const std::u16string units = u"a가😀b";
  const std::u32string points = U"a가😀b";
  struct Row {
    int64_t units;
    std::optional<int64_t> characters;  // none inside the pair, past the end or negative
  } rows[] = {{0, 0}, {2, 2}, {4, 3}, {5, 4}, {3, std::nullopt}, {6, std::nullopt},
              {-1, std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.units);
    EXPECT_EQ(utf16::characterOffset(units, row.units), row.characters);
    const auto onPoints = utf16::characterOffset(points, row.units);
    EXPECT_EQ(onPoints ? std::optional<int64_t>(static_cast<int64_t>(*onPoints)) : std::nullopt,
              row.characters);
    if (row.characters) {
      EXPECT_EQ(utf16::unitOffset(units, *row.characters), row.units);
      EXPECT_EQ(utf16::unitOffset(points, static_cast<size_t>(*row.characters)), row.units);
    }
  }
  // Character offsets beyond the text are clamped to its end.
  EXPECT_EQ(utf16::unitOffset(units, 9), 5);
  EXPECT_EQ(utf16::unitOffset(points, 9), 5);
}

TEST(UnicodeTest, TrimWhitespaceTakesUnicodeSpacesAndLineBreaks) {
  struct Row {
    std::string text, expected;
  } rows[] = {
      {"  sk-ant-123\n", "sk-ant-123"},
      {"\u3000키\u00A0\r\n\t", "키"},           // ideographic and no-break spaces
      {"\u0085a b\u2028", "a b"},                // NEL and the line separator; inner space kept
      {"\u200Bkey", "\u200Bkey"},                // a zero-width space is no whitespace (Cf)
      {" \n ", ""},
      {" a\xFF ", "a\uFFFD"},                    // an invalid byte is replaced
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(unicode::trimWhitespace(row.text), row.expected);
  }
}

TEST(UnicodeTest, GraphemesKeepClustersWhole) {
  EXPECT_EQ(unicode::graphemes("e\u0301x"), (std::vector<std::string_view>{"e\u0301", "x"}));
  // Conjoining jamo of one syllable and a family emoji are one character each.
  EXPECT_EQ(unicode::graphemes("\u1100\u1161\u11A8a").size(), 2u);
  EXPECT_EQ(unicode::graphemes("👨\u200D👩\u200D👧!").size(), 2u);
  struct Row {
    std::string text, left;
  } rows[] = {
      {"안녕", "안"},
      {"ab\u1100\u1161\u11A8", "ab"},
      {"x👨\u200D👩\u200D👧", "x"},
      {"a\xFF", "a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::string text = row.text;
    EXPECT_TRUE(unicode::removeLastGrapheme(text));
    EXPECT_EQ(text, row.left);
  }
  std::string empty;
  EXPECT_FALSE(unicode::removeLastGrapheme(empty));
}

TEST(UnicodeTest, CanonicalEquivalenceAndProperties) {
  EXPECT_TRUE(unicode::canonicallyEquivalent("\u1100\u1161\u11A8", "각"));
  EXPECT_FALSE(unicode::canonicallyEquivalent("각", "가"));
  EXPECT_TRUE(unicode::canonicallyEquivalent("\xFF", "\xFF"));
  EXPECT_FALSE(unicode::canonicallyEquivalent("\xFF", "\xFE"));
  EXPECT_EQ(unicode::lowerFirst(U'\u212A'), U'k');
  EXPECT_EQ(unicode::lowerFirst(U'\u0130'), U'i');
  EXPECT_TRUE(unicode::isLetterOrNumber(U'한'));
  EXPECT_TRUE(unicode::isLetterOrNumber(U'٣'));
  EXPECT_FALSE(unicode::isLetterOrNumber(U'-'));
}

TEST(SplitTest, PiecesAndLines) {
  EXPECT_EQ(text::split("a  b", ' '), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(text::split("", ','), (std::vector<std::string_view>{""}));
  std::vector<std::pair<std::string_view, size_t>> lines;
  text::forEachLine("one\n\nthree\n", [&](std::string_view line, size_t number) {
    lines.emplace_back(line, number);
  });
  EXPECT_EQ(lines, (std::vector<std::pair<std::string_view, size_t>>{
                       {"one", 1}, {"", 2}, {"three", 3}}));
}

}  // namespace
}  // namespace sorim
