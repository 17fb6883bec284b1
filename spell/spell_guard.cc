#include "spell/spell_guard.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <unicode/uscript.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

namespace sorim::SpellGuard {
namespace {

constexpr std::string_view kOpenMarker = "<text>";
constexpr std::string_view kCloseMarker = "</text>";

icu::UnicodeString fromUtf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The trim set: general category Z, U+0009..U+000D and U+0085.
bool inTrimSet(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

icu::UnicodeString trimmed(const icu::UnicodeString& s) {
  int32_t start = 0, end = s.length();
  while (start < end && inTrimSet(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start) {
    const int32_t before = s.moveIndex32(end, -1);
    if (!inTrimSet(s.char32At(before))) break;
    end = before;
  }
  return icu::UnicodeString(s, start, end - start);
}

std::string nfc(const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return toUtf8(s);
  const icu::UnicodeString normalized = normalizer->normalize(s, status);
  return toUtf8(U_SUCCESS(status) ? normalized : s);
}

// The grapheme clusters of a text, each as its own piece of the original.
std::vector<icu::UnicodeString> clusters(const icu::UnicodeString& s) {
  std::vector<icu::UnicodeString> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
      out.emplace_back(s, i, s.moveIndex32(i, 1) - i);
    return out;
  }
  it->setText(s);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
       start = end, end = it->next()) {
    out.emplace_back(s, start, end - start);
  }
  return out;
}

bool isWhitespaceCluster(const icu::UnicodeString& cluster) {
  return cluster.length() > 0 && u_hasBinaryProperty(cluster.char32At(0), UCHAR_WHITE_SPACE);
}

// The non-whitespace characters of a text, normalised for comparison.
std::vector<std::string> comparable(const icu::UnicodeString& s) {
  std::vector<std::string> out;
  for (const auto& cluster : clusters(s))
    if (!isWhitespaceCluster(cluster)) out.push_back(nfc(cluster));
  return out;
}

// The text without the marker's occurrences, found in one left-to-right pass: text that comes
// together where one was removed is not searched again ("<te<text>xt>" leaves "<text>").
std::string removeAll(std::string_view s, std::string_view marker) {
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  for (size_t at; (at = s.find(marker, from)) != std::string_view::npos; from = at + marker.size())
    out.append(s, from, at - from);
  out.append(s, from, std::string_view::npos);
  return out;
}

// An answer this much longer than the user's text, in bytes, cannot pass the length rule
// whatever whitespace, markers or quotes it holds, and is rejected before any Unicode work.
constexpr size_t kMaxAnswerGrowth = 4;
constexpr size_t kAnswerSlackBytes = 256;

}  // namespace

bool needsCorrection(std::string_view text) {
  const icu::UnicodeString s = fromUtf8(text);
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    const UChar32 c = s.char32At(i);
    if (c >= 0xAC00 && c <= 0xD7A3) return true;
  }
  return false;
}

int distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty()) return static_cast<int>(b.size());
  std::vector<int> previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::optional<std::string> accept(std::string_view original, std::string_view corrected) {
  if (corrected.size() > original.size() * kMaxAnswerGrowth + kAnswerSlackBytes) return std::nullopt;
  // 1. Clean the answer.
  const std::string answer = removeAll(
      removeAll(toUtf8(trimmed(fromUtf8(corrected))), kOpenMarker), kCloseMarker);
  icu::UnicodeString cleaned = trimmed(fromUtf8(answer));
  // 2. The user's text, trimmed.
  const icu::UnicodeString originalText = fromUtf8(original);
  const icu::UnicodeString trimmedText = trimmed(originalText);

  // 3. Surrounding quotes, each pair once and in order.
  static const std::pair<UChar32, UChar32> kQuotes[] = {
      {0x22, 0x22}, {0x201C, 0x201D}, {0x27, 0x27}};
  for (const auto& [open, close] : kQuotes) {
    const auto chars = clusters(cleaned);
    if (chars.size() < 2) continue;
    const icu::UnicodeString openString(open), closeString(close);
    const bool wrapped = chars.front() == openString && chars.back() == closeString;
    const bool userWrapped = trimmedText.length() > 0 &&
                             trimmedText.startsWith(openString) && trimmedText.endsWith(closeString);
    if (wrapped && !userWrapped) {
      const int32_t start = chars.front().length();
      cleaned = icu::UnicodeString(cleaned, start,
                                   cleaned.length() - chars.back().length() - start);
    }
  }

  // 4.
  if (cleaned.isEmpty() || trimmedText.isEmpty()) return std::nullopt;
  // 5. Whitespace never counts.
  const auto a = comparable(trimmedText);
  const auto b = comparable(cleaned);
  // 6. Length rule: the same count, or exactly one fewer.
  if (b.size() != a.size() && b.size() + 1 != a.size()) return std::nullopt;
  // 7, 8. Allowance.
  const int d = distance(a, b);
  const int limit = static_cast<int>(static_cast<double>(a.size()) * kMaxChangeRatio);
  const int allowance = limit >= kMinimumAllowance ? limit : kMinimumAllowance;
  if (d > allowance) return std::nullopt;

  // 9. The original's own surrounding whitespace around the cleaned answer.
  const auto originalChars = clusters(originalText);
  icu::UnicodeString leading, trailing;
  size_t first = 0;
  while (first < originalChars.size() && isWhitespaceCluster(originalChars[first]))
    leading += originalChars[first++];
  size_t last = originalChars.size();
  while (last > first && isWhitespaceCluster(originalChars[last - 1])) --last;
  for (size_t i = last; i < originalChars.size(); ++i) trailing += originalChars[i];
  return toUtf8(leading) + toUtf8(cleaned) + toUtf8(trailing);
}

namespace {

// A precomposed syllable's initial, vowel and final indices; none for anything else.
struct Jamo {
  int initial, vowel, final;
};
std::optional<Jamo> jamoOf(const std::string& cluster) {
  const icu::UnicodeString s = fromUtf8(cluster);
  if (s.countChar32() != 1) return std::nullopt;
  const UChar32 c = s.char32At(0);
  if (c < 0xAC00 || c > 0xD7A3) return std::nullopt;
  const int index = c - 0xAC00;
  return Jamo{index / (21 * 28), (index / 28) % 21, index % 28};
}

// Two syllables a spelling fix may turn into each other: the same initial consonant, or the
// same vowel and final.
bool alike(const Jamo& a, const Jamo& b) {
  return a.initial == b.initial || (a.vowel == b.vowel && a.final == b.final);
}

bool oneOf(const std::string& cluster, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), cluster) != set.end();
}
bool oneOf(const std::string& cluster, std::initializer_list<std::string_view> set) {
  return oneOf(cluster, std::span<const std::string_view>(set.begin(), set.size()));
}

// The negations in a text's non-whitespace characters (so spacing never matters). 안 before or
// after these syllables is part of a word (안녕, 안경, 불안, 편안, …), not a negation.
int koreanNegations(const std::vector<std::string>& s) {
  // Only words whose 안 rarely stands for a negation there: a text keeps its count of false
  // negations as long as the fix leaves those syllables alone, and a missed real one is worse.
  static constexpr std::string_view kAfter[] = {
      "녕", "경", "내", "전", "심", "개", "쪽", "방", "과", "정", "건", "테",
      "목", "색", "락", "팎", "에", "은", "을", "의", "감", "대", "장"};
  static constexpr std::string_view kBefore[] = {"희", "불", "편", "미"};
  int count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const std::string& c = s[i];
    const std::string none;
    const std::string& before = i > 0 ? s[i - 1] : none;
    const std::string& after = i + 1 < s.size() ? s[i + 1] : none;
    if (oneOf(c, {"않", "없", "못"})) {
      ++count;
    } else if (c == "안") {
      if (!oneOf(after, kAfter) && !oneOf(before, kBefore)) ++count;
    } else if (c == "아") {
      if (oneOf(after, {"니", "닌", "님", "냐", "뇨"})) ++count;
    } else if (oneOf(c, {"말", "마", "맙", "맘"})) {
      if (before == "지") ++count;  // -지 말다, -지 마세요
    }
  }
  return count;
}

// The runs of Latin letters and of digits, in order, whatever separates them.
struct Runs {
  std::vector<std::string> words, numbers;
};
Runs latinRuns(const icu::UnicodeString& text) {
  Runs runs;
  std::string word, number;
  const auto flush = [&] {
    if (!word.empty()) runs.words.push_back(std::exchange(word, {}));
    if (!number.empty()) runs.numbers.push_back(std::exchange(number, {}));
  };
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    const bool letter = u_isalpha(c) && u_getIntPropertyValue(c, UCHAR_SCRIPT) == USCRIPT_LATIN;
    const bool digit = u_isdigit(c);
    // An apostrophe inside a word belongs to it (don't, can't).
    const bool apostrophe = (c == '\'' || c == 0x2019) && !word.empty();
    if (!digit && !number.empty()) runs.numbers.push_back(std::exchange(number, {}));
    if (!letter && !apostrophe && !word.empty()) runs.words.push_back(std::exchange(word, {}));
    icu::UnicodeString one(c);
    if (letter || apostrophe) word += toUtf8(one);
    if (digit) number += toUtf8(one);
  }
  flush();
  return runs;
}

int englishNegations(const std::vector<std::string>& words) {
  int count = 0;
  for (const std::string& word : words) {
    std::string lower = word;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (oneOf(lower, {"not", "no", "never", "none", "nothing", "nobody", "nowhere", "neither",
                      "nor", "cannot", "without"}) ||
        lower.ends_with("n't") || lower.ends_with("n\u2019t")) {
      ++count;
    }
  }
  return count;
}

// Whether the cheapest way from a to b replaces a syllable by an unlike one. The alignment
// needs the whole table, so texts past a size keep only the other checks.
bool replacesWithUnlike(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  constexpr size_t kMaxCells = size_t{1} << 22;
  if ((a.size() + 1) * (b.size() + 1) > kMaxCells) return false;
  const size_t width = b.size() + 1;
  std::vector<int> cost((a.size() + 1) * width);
  for (size_t j = 0; j <= b.size(); ++j) cost[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cost[i * width] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      cost[i * width + j] = std::min({cost[(i - 1) * width + j] + 1, cost[i * width + j - 1] + 1,
                                      cost[(i - 1) * width + j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
  }
  for (size_t i = a.size(), j = b.size(); i > 0 && j > 0;) {
    const int here = cost[i * width + j];
    const bool same = a[i - 1] == b[j - 1];
    if (here == cost[(i - 1) * width + j - 1] + (same ? 0 : 1)) {
      if (!same) {
        const auto x = jamoOf(a[i - 1]), y = jamoOf(b[j - 1]);
        if (x && y && !alike(*x, *y)) return true;
      }
      --i, --j;
    } else if (here == cost[(i - 1) * width + j] + 1) {
      --i;
    } else {
      --j;
    }
  }
  return false;
}

}  // namespace

MeaningChange changedMeaning(std::string_view original, std::string_view accepted) {
  const icu::UnicodeString o = fromUtf8(original), c = fromUtf8(accepted);
  const auto a = comparable(o), b = comparable(c);
  const Runs ro = latinRuns(o), rc = latinRuns(c);
  if (koreanNegations(a) != koreanNegations(b) ||
      englishNegations(ro.words) != englishNegations(rc.words)) {
    return MeaningChange::negation;
  }
  if (ro.numbers != rc.numbers) return MeaningChange::number;
  if (ro.words != rc.words || replacesWithUnlike(a, b)) return MeaningChange::name;
  return MeaningChange::none;
}

std::optional<std::string> withoutReasoning(std::string_view answer) {
  static constexpr std::pair<std::string_view, std::string_view> kBlocks[] = {
      {"<think>", "</think>"}, {"<thinking>", "</thinking>"}, {"<reasoning>", "</reasoning>"}};
  std::string_view rest = answer;
  while (!rest.empty() && std::string_view(" \t\r\n").find(rest.front()) != std::string_view::npos)
    rest.remove_prefix(1);
  for (const auto& [open, close] : kBlocks) {
    if (!rest.starts_with(open)) continue;
    const size_t end = rest.find(close, open.size());
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(end + close.size()));
  }
  return std::string(answer);
}

std::optional<std::string> removedProtectedWord(std::string_view original,
                                                std::string_view accepted,
                                                const std::vector<std::string>& protectedWords) {
  const std::string originalNfc = nfc(fromUtf8(original));
  const std::string acceptedNfc = nfc(fromUtf8(accepted));
  for (const auto& word : protectedWords) {
    const std::string w = nfc(fromUtf8(word));
    if (w.empty()) continue;
    if (originalNfc.find(w) != std::string::npos && acceptedNfc.find(w) == std::string::npos)
      return word;
  }
  return std::nullopt;
}

}  // namespace sorim::SpellGuard
