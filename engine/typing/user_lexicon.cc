#include "engine/typing/user_lexicon.h"

#include <algorithm>

#include "engine/hangul/dubeolsik.h"
#include "engine/langid/intent_classifier.h"
#include "engine/util/text.h"
#include "engine/util/utf8.h"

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
  // A displaced word is only marked here and the list compacted once at the end, so a file of
  // many words that displace each other still reads in linear time.
  std::unordered_map<std::string, size_t> position;
  std::vector<bool> gone;
  text::forEachLine(fileText, [&](std::string_view line, size_t) {
    std::string_view word = wordOfLine(line);
    if (word.empty() || lexicon.present_.count(std::string(word))) return;
    const bool added = lexicon.insert(std::string(word), [&](const std::string& displaced) {
      if (auto it = position.find(displaced); it != position.end()) {
        gone[it->second] = true;
        position.erase(it);
      }
    });
    if (added) {
      position[lexicon.words_.back()] = lexicon.words_.size() - 1;
      gone.push_back(false);
    }
  });
  size_t kept = 0;
  for (size_t i = 0; i < lexicon.words_.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) lexicon.words_[kept] = std::move(lexicon.words_[i]);
    ++kept;
  }
  lexicon.words_.resize(kept);
  return lexicon;
}

bool UserLexicon::contains(std::string_view word) const {
  return present_.count(std::string(word)) != 0;
}

bool UserLexicon::add(std::string_view raw) {
  std::string word(trim(raw));
  if (word.empty() || present_.count(word)) return false;
  return insert(std::move(word), [&](const std::string& displaced) {
    words_.erase(std::find(words_.begin(), words_.end(), displaced));
  });
}

template <typename Removed>
bool UserLexicon::insert(std::string word, Removed&& removed) {
  const auto displace = [&](std::unordered_map<std::string, std::string>& map,
                            const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return;
    const std::string displaced = std::move(it->second);
    map.erase(it);
    present_.erase(displaced);
    removed(displaced);
  };
  if (IntentClassifier::isPlainEnglish(word)) {
    displace(korean_, Dubeolsik::normalizeKeys(word));
    english_[lowercased(word)] = word;
  } else {
    const auto keys = Dubeolsik::keys(word);
    if (!keys) return false;
    displace(english_, lowercased(*keys));
    korean_[Dubeolsik::normalizeKeys(*keys)] = word;
  }
  present_.insert(word);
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
