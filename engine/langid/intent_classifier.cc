/*
 * Decides whether a run of keys was meant as Korean or English by scoring it under a language
 * model of each. load reads the word lists, and the constructors train and freeze the models;
 * decide and bestGuess then turn the sign of score into an Intent. Korean words are learned as
 * normalised layout keys and English ones in lower case, and languageScore brings typed keys into
 * the same forms, so training and scoring must change together. The Korean score also loses points
 * for keys that compose badly or carry needless capitals.
 */
#include "engine/langid/intent_classifier.h"

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul_composer.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace sorim {
namespace {

constexpr int kLoadOrder = 4;
constexpr double kWordWeight = 0.5;
constexpr double kSuffixWeight = 0.9;

bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool allAsciiLetters(std::string_view keys) {
  for (char c : keys)
    if (!isAsciiLetter(static_cast<unsigned char>(c))) return false;
  return true;
}

LanguageModel koreanModel(const std::vector<FrequencyList::Entry>& entries, int order,
                          double weight) {
  LanguageModel model(order, weight);
  for (const auto& [word, count] : entries) {
    const auto keys = Dubeolsik::keys(word);
    // Words the layout cannot type are left out; koreanLearnable repeats this test, so the report
    // counts the entries that are learned.
    if (!keys) continue;
    model.add(Dubeolsik::normalizeKeys(*keys), count);
  }
  return model;
}

LanguageModel englishModel(const std::vector<FrequencyList::Entry>& entries, int order) {
  LanguageModel model(order, kWordWeight);
  for (const auto& [word, count] : entries) {
    if (IntentClassifier::isPlainEnglish(word)) model.add(lowercased(word), count);
  }
  return model;
}

// The whole file as UTF-8 text, or empty when it is missing, unreadable or not UTF-8; file
// says which.
std::string readText(ListFile& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file.path, error);
  // Looked at before error, since a missing path may set that as well.
  if (status.type() == std::filesystem::file_type::not_found) {
    file.state = ListFile::State::missing;
    return {};
  }
  // Assumed until the read has succeeded, so that the early returns below report it.
  file.state = ListFile::State::unreadable;
  if (error || std::filesystem::is_directory(status)) return {};
  std::ifstream in(file.path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size < 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(text.data(), size)) return {};
  if (!utf8::isValid(text)) {
    file.state = ListFile::State::notUtf8;
    for (size_t i = 0; i < text.size();) {
      // next moves i, so the start of the sequence is kept: the bytes 61 62 FF give an invalidByte
      // of 2.
      const size_t at = i;
      if (!utf8::next(text, i)) {
        file.invalidByte = at;
        break;
      }
    }
    return {};
  }
  file.state = ListFile::State::read;
  return text;
}

std::vector<FrequencyList::Entry> readLists(const std::vector<std::filesystem::path>& paths,
                                            std::vector<ListFile>& files) {
  std::vector<FrequencyList::Entry> entries;
  for (const auto& path : paths) {
    ListFile file;
    file.path = path;
    auto parsed = FrequencyList::parse(readText(file));
    // The number of parsed lines, before the models refuse any of them.
    file.entries = parsed.size();
    files.push_back(std::move(file));
    entries.insert(entries.end(), std::make_move_iterator(parsed.begin()),
                   std::make_move_iterator(parsed.end()));
  }
  return entries;
}

// The entries a Korean model learns: those whose word the 2-set layout can type.
size_t koreanLearnable(const std::vector<FrequencyList::Entry>& entries) {
  size_t count = 0;
  for (const auto& entry : entries) count += Dubeolsik::keys(entry.first).has_value() ? 1 : 0;
  return count;
}

}  // namespace

std::string lowercased(std::string_view text) {
  std::string out(text);
  bool ascii = true;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  if (ascii) return out;
  // A byte from 0x80 up means characters outside ASCII, so the original text is decoded and mapped
  // one character at a time.
  std::string full;
  for (char32_t c : utf8::decode(text)) utf8::append(full, unicode::lowerFirst(c));
  return full;
}

IntentClassifier::IntentClassifier(LanguageModel koreanModel, LanguageModel englishModel,
                                   LanguageModel suffixModel)
    : korean(std::move(koreanModel)), english(std::move(englishModel)),
      koreanSuffix(std::move(suffixModel)) {
  korean.freeze();
  english.freeze();
  koreanSuffix.freeze();
}

IntentClassifier::IntentClassifier(const std::vector<FrequencyList::Entry>& koreanWords,
                                   const std::vector<FrequencyList::Entry>& englishWords,
                                   const std::vector<FrequencyList::Entry>& koreanSuffixes,
                                   int order)
    : IntentClassifier(LanguageModel(order, kWordWeight), LanguageModel(order, kWordWeight),
                       LanguageModel(order, kSuffixWeight)) {
  // The Korean and English models are independent: build the larger lists side by side.
  auto koreanBuilt = std::async(std::launch::async, [&] {
    // Reads the caller's vectors by reference from another thread. They outlive it even if
    // englishModel throws, because a future from std::async waits in its destructor.
    return koreanModel(koreanWords, order, kWordWeight);
  });
  english = englishModel(englishWords, order);
  koreanSuffix = koreanModel(koreanSuffixes, order, kSuffixWeight);
  korean = koreanBuilt.get();
  // The delegated constructor froze only the empty models that were replaced above, so the trained
  // ones are frozen here.
  korean.freeze();
  english.freeze();
  koreanSuffix.freeze();
}

IntentClassifier IntentClassifier::load(const std::vector<std::filesystem::path>& koreanPaths,
                                        const std::vector<std::filesystem::path>& englishPaths,
                                        const std::vector<std::filesystem::path>& suffixPaths,
                                        LoadReport* report) {
  std::vector<ListFile> files;
  const auto koreanEntries = readLists(koreanPaths, files);
  const auto englishEntries = readLists(englishPaths, files);
  const auto suffixEntries = readLists(suffixPaths, files);
  if (report) {
    report->files = std::move(files);
    report->korean = koreanLearnable(koreanEntries);
    report->english = 0;
    for (const auto& entry : englishEntries) report->english += isPlainEnglish(entry.first) ? 1 : 0;
    report->koreanSuffix = koreanLearnable(suffixEntries);
  }
  return IntentClassifier(koreanEntries, englishEntries, suffixEntries, kLoadOrder);
}

bool IntentClassifier::isPlainEnglish(std::string_view word) {
  // allAsciiLetters is true for an empty string, hence the first test.
  return !word.empty() && allAsciiLetters(word);
}

bool IntentClassifier::isAbbreviationJamo(char32_t c) {
  switch (c) {
    case U'ㅋ': case U'ㅎ': case U'ㅠ': case U'ㅜ': case U'ㅇ': case U'ㄴ':
    case U'ㄱ': case U'ㄷ': case U'ㅅ': case U'ㅂ': case U'ㅈ': case U'ㅊ':
      return true;
    default:
      return false;
  }
}

// Counts the lone jamo that remain when the keys are composed. "hello" composes to ㅗ, 디, ㅣ, ㅐ and
// counts 3. "gksr" gives 한 and a pending ㄱ, which counts 1 when final and 0 while more keys may
// come.
int IntentClassifier::brokenCount(std::string_view keys, bool final) {
  const HangulComposer composer(keys);
  const auto& committed = composer.committed();
  const auto pending = composer.pending();
  const size_t count = committed.size() + (pending ? 1 : 0);
  if (count == 0) return 0;
  // Lets the loops below see the committed units and the pending one as a single sequence without
  // copying them.
  auto unitAt = [&](size_t i) -> const HangulUnit& {
    return i < committed.size() ? committed[i] : *pending;
  };
  bool allAbbreviations = true;
  for (size_t i = 0; i < count && allAbbreviations; ++i) {
    const HangulUnit& unit = unitAt(i);
    allAbbreviations =
        unit.kind != HangulUnit::Kind::syllable && isAbbreviationJamo(unit.character);
  }
  // A run made only of these jamo, such as zz for ㅋㅋ, is not held against Korean, whether final or
  // not.
  if (allAbbreviations) return 0;
  int broken = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto kind = unitAt(i).kind;
    if (kind == HangulUnit::Kind::syllable) continue;
    // A consonant at the end of an unfinished word may still get its vowel.
    if (kind == HangulUnit::Kind::loneConsonant && !final && i + 1 == count) continue;
    ++broken;
  }
  return broken;
}

// Counts capitals that have no shifted jamo of their own. In "RKA", R types ㄲ, K directly after it
// is forgiven, and A counts because the K before it is not a layout key: the result is 1.
int IntentClassifier::pointlessShiftCount(std::string_view keys) {
  int count = 0;
  std::optional<char32_t> previous;
  for (size_t i = 0; i < keys.size();) {
    const char32_t c = utf8::next(keys, i).value_or(U'\uFFFD');
    // Shift still held after a double consonant or ㅒ/ㅖ is forgiven.
    const bool afterShiftedKey =
        previous && unicode::isUppercase(*previous) && Dubeolsik::isLayoutKey(*previous);
    if (unicode::isUppercase(c) && !Dubeolsik::isLayoutKey(c) && !afterShiftedKey) ++count;
    previous = c;
  }
  return count;
}

double IntentClassifier::koreanScore(std::string_view keys, std::string_view keyForm, bool final,
                                     bool afterEnglish) const {
  double s = korean.logProb(keyForm, final);
  // The suffix model has a say only after an English segment, as for 를 in APIfmf.
  if (afterEnglish) {
    s = halfWordHalfSuffix(s, koreanSuffix.logProb(keyForm, final));
  }
  return penalised(s, keys, final);
}

// The log of the mean of two probabilities that are given as logs. Taking out the larger one keeps
// exp from vanishing: for -1000 and -1000 this is -1000 + log(0.5 + 0.5) = -1000, while exp(-1000)
// by itself would be 0.
double IntentClassifier::halfWordHalfSuffix(double word, double suffix) {
  const double top = word <= suffix ? suffix : word;
  return top + std::log(0.5 * std::exp(word - top) + 0.5 * std::exp(suffix - top));
}

double IntentClassifier::penalised(double modelScore, std::string_view keys, bool final) const {
  // Penalties look at the keys as typed, not at the key form.
  modelScore -= brokenCount(keys, final) * brokenPenalty;
  modelScore -= pointlessShiftCount(keys) * pointlessShiftPenalty;
  return modelScore;
}

double IntentClassifier::languageScore(Intent language, std::string_view keys, bool final,
                                       bool afterEnglish) const {
  // Any language other than korean, undecided included, is scored as English.
  if (language != Intent::korean) return english.logProb(lowercased(keys), final);
  return koreanScore(keys, Dubeolsik::normalizeKeys(keys), final, afterEnglish);
}

// A difference of log scores: above 0 favours Korean, below 0 English. A positive prior shifts it
// towards Korean.
double IntentClassifier::score(std::string_view keys, bool final, double prior) const {
  return prior + languageScore(Intent::korean, keys, final, false) -
         languageScore(Intent::english, keys, final, false);
}

Intent IntentClassifier::decide(std::string_view keys, bool final, double prior) const {
  const size_t n = utf8::length(keys);
  // An unfinished run needs at least minKeys characters, a finished one only a single character.
  if ((!final && n < static_cast<size_t>(minKeys)) || (final && n == 0)) return Intent::undecided;
  if (!allAsciiLetters(keys)) return Intent::undecided;
  const double d = score(keys, final, prior);
  // Both comparisons are strict, so a score of exactly threshold or -threshold stays undecided.
  if (d > threshold) return Intent::korean;
  if (d < -threshold) return Intent::english;
  return Intent::undecided;
}

// Scores the keys as a finished run, like decide with final set, but with 0 in place of the
// threshold, so an exact tie gives no guess.
std::optional<Intent> IntentClassifier::bestGuess(std::string_view keys, double prior) const {
  if (keys.empty() || !allAsciiLetters(keys)) return std::nullopt;
  const double d = score(keys, true, prior);
  if (d > 0) return Intent::korean;
  if (d < 0) return Intent::english;
  return std::nullopt;
}

}  // namespace sorim
