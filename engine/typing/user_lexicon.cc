#include "engine/typing/user_lexicon.h"

#include <algorithm>

#include "engine/hangul/dubeolsik.h"
#include "engine/langid/intent_classifier.h"
#include "text/split.h"
#include "text/utf8.h"

namespace sorim {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

}  // namespace

UserLexicon::UserLexicon(const std::vector<std::string>& words) {
  for (const auto& word : words) add(word);
}

std::string_view UserLexicon::wordOfLine(std::string_view line) {
  // A file edited on another system may end its lines with CR LF.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim(line);
  if (line.empty() || line.front() == '#') return {};
  return line;
}

UserLexicon UserLexicon::fromText(std::string_view fileText) {
  // A file that is not UTF-8 cannot be read as a dictionary at all.
  if (!utf8::isValid(fileText)) return UserLexicon();
  UserLexicon lexicon;
  const auto lines = static_cast<size_t>(std::count(fileText.begin(), fileText.end(), '\n')) + 1;
  lexicon.words_.reserve(lines);
  lexicon.index_.reserve(lines);
  lexicon.korean_.reserve(lines);
  lexicon.english_.reserve(lines);
  // A displaced word is only marked here and the list compacted once at the end, so a file of
  // many words that displace each other still reads in linear time.
  std::vector<bool> gone;
  gone.reserve(lines);
  text::forEachLine(fileText, [&](std::string_view line, size_t) {
    const std::string_view word = wordOfLine(line);
    if (word.empty()) return;
    const bool added = lexicon.insert(std::string(word), [&](size_t displaced) {
      gone[displaced] = true;
    });
    if (added) gone.push_back(false);
  });
  size_t kept = 0;
  for (size_t i = 0; i < lexicon.words_.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) {
      lexicon.words_[kept] = std::move(lexicon.words_[i]);
      lexicon.index_[lexicon.words_[kept]] = kept;
    }
    ++kept;
  }
  lexicon.words_.resize(kept);
  return lexicon;
}

bool UserLexicon::contains(std::string_view word) const {
  return index_.count(std::string(word)) != 0;
}

bool UserLexicon::add(std::string_view raw) {
  return insert(std::string(trim(raw)), [&](size_t displaced) {
    words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(displaced));
    for (auto& [word, place] : index_) {
      if (place > displaced) --place;
    }
  });
}

template <typename Removed>
bool UserLexicon::insert(std::string word, Removed&& removed) {
  if (word.empty()) return false;
  // One lookup both tells a word already there and reserves its place.
  const auto [entry, fresh] = index_.try_emplace(word, words_.size());
  if (!fresh) return false;
  const auto displace = [&](std::unordered_map<std::string, std::string>& map,
                            const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return;
    const auto place = index_.find(it->second);
    const size_t displaced = place->second;
    index_.erase(place);
    map.erase(it);
    removed(displaced);
  };
  if (IntentClassifier::isPlainEnglish(word)) {
    english_[lowercased(word)] = word;
    displace(korean_, Dubeolsik::normalizeKeys(word));
  } else {
    const auto keys = Dubeolsik::keys(word);
    if (!keys) {
      index_.erase(entry);
      return false;
    }
    korean_[Dubeolsik::normalizeKeys(*keys)] = word;
    displace(english_, lowercased(*keys));
  }
  index_[word] = words_.size();
  words_.push_back(std::move(word));
  return true;
}

std::optional<Intent> UserLexicon::language(std::string_view keys) const {
  if (words_.empty()) return std::nullopt;  // asked at every key: spare the two key forms
  if (korean_.count(Dubeolsik::normalizeKeys(keys))) return Intent::korean;
  if (english_.count(lowercased(keys))) return Intent::english;
  return std::nullopt;
}

std::string UserLexicon::text() const {
  std::string out(kHeader);
  out += '\n';
  for (const auto& word : words_) out += word + '\n';
  return out;
}

}  // namespace sorim
