#include "spell/spell_guard.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>

#include "text/unicode.h"
#include "text/utf8.h"

namespace sorim::SpellGuard {
namespace {

constexpr std::string_view kOpenMarker = "<text>";
constexpr std::string_view kCloseMarker = "</text>";

bool isWhitespaceCluster(std::string_view cluster) {
  size_t i = 0;
  const auto first = utf8::next(cluster, i);
  return first && unicode::isWhitespace(*first);
}

// The non-whitespace characters of valid UTF-8 text, normalised for comparison.
std::vector<std::string> comparable(std::string_view s) {
  std::vector<std::string> out;
  for (const auto cluster : unicode::graphemes(s))
    if (!isWhitespaceCluster(cluster)) out.push_back(unicode::nfc(cluster));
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
  for (size_t i = 0; i < text.size();) {
    const auto c = utf8::next(text, i);
    if (c && *c >= 0xAC00 && *c <= 0xD7A3) return true;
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
      removeAll(unicode::trimWhitespace(corrected), kOpenMarker), kCloseMarker);
  std::string cleaned = unicode::trimWhitespace(answer);
  // 2. The user's text, trimmed.
  const std::string originalText = utf8::repaired(original);
  const std::string trimmedText = unicode::trimWhitespace(originalText);

  // 3. Surrounding quotes, each pair once and in order.
  static constexpr std::pair<std::string_view, std::string_view> kQuotes[] = {
      {"\"", "\""}, {"\u201C", "\u201D"}, {"'", "'"}};
  for (const auto& [open, close] : kQuotes) {
    const auto chars = unicode::graphemes(cleaned);
    if (chars.size() < 2) continue;
    const bool wrapped = chars.front() == open && chars.back() == close;
    const bool userWrapped =
        !trimmedText.empty() && trimmedText.starts_with(open) && trimmedText.ends_with(close);
    if (wrapped && !userWrapped) {
      const size_t start = chars.front().size();
      cleaned = cleaned.substr(start, cleaned.size() - chars.back().size() - start);
    }
  }

  // 4.
  if (cleaned.empty() || trimmedText.empty()) return std::nullopt;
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
  const auto originalChars = unicode::graphemes(originalText);
  std::string leading, trailing;
  size_t first = 0;
  while (first < originalChars.size() && isWhitespaceCluster(originalChars[first]))
    leading += originalChars[first++];
  size_t last = originalChars.size();
  while (last > first && isWhitespaceCluster(originalChars[last - 1])) --last;
  for (size_t i = last; i < originalChars.size(); ++i) trailing += originalChars[i];
  return leading + cleaned + trailing;
}

namespace {

// A precomposed syllable's initial, vowel and final indices; none for anything else.
struct Jamo {
  int initial, vowel, final;
};
std::optional<Jamo> jamoOf(const std::string& cluster) {
  const std::u32string s = utf8::decode(cluster);
  if (s.size() != 1) return std::nullopt;
  const char32_t c = s[0];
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
Runs latinRuns(std::string_view text) {
  Runs runs;
  std::string word, number;
  const auto flush = [&] {
    if (!word.empty()) runs.words.push_back(std::exchange(word, {}));
    if (!number.empty()) runs.numbers.push_back(std::exchange(number, {}));
  };
  for (const char32_t c32 : utf8::decode(text)) {
    const auto c = static_cast<UChar32>(c32);
    const bool letter = u_isalpha(c) && u_getIntPropertyValue(c, UCHAR_SCRIPT) == USCRIPT_LATIN;
    const bool digit = u_isdigit(c);
    // An apostrophe inside a word belongs to it (don't, can't).
    const bool apostrophe = (c == '\'' || c == 0x2019) && !word.empty();
    if (!digit && !number.empty()) runs.numbers.push_back(std::exchange(number, {}));
    if (!letter && !apostrophe && !word.empty()) runs.words.push_back(std::exchange(word, {}));
    if (letter || apostrophe) utf8::append(word, c32);
    if (digit) utf8::append(number, c32);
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
  const std::string o = utf8::repaired(original), c = utf8::repaired(accepted);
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
  const std::string originalNfc = unicode::nfc(original);
  const std::string acceptedNfc = unicode::nfc(accepted);
  for (const auto& word : protectedWords) {
    const std::string w = unicode::nfc(word);
    if (w.empty()) continue;
    if (originalNfc.find(w) != std::string::npos && acceptedNfc.find(w) == std::string::npos)
      return word;
  }
  return std::nullopt;
}

}  // namespace sorim::SpellGuard
