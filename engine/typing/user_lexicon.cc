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

UserLexicon UserLexicon::fromText(std::string_view fileText) {
  // A file that is not UTF-8 cannot be read as a dictionary at all.
  if (!utf8::isValid(fileText)) return UserLexicon();
  std::vector<std::string> words;
  text::forEachLine(fileText, [&](std::string_view line, size_t) {
    // A file edited on another system may end its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (!line.empty() && line.front() != '#') words.emplace_back(line);
  });
  return UserLexicon(words);
}

void UserLexicon::removeWord(const std::string& word) {
  words_.erase(std::remove(words_.begin(), words_.end(), word), words_.end());
}

bool UserLexicon::add(std::string_view raw) {
  const std::string word(trim(raw));
  if (word.empty() || std::find(words_.begin(), words_.end(), word) != words_.end()) return false;

  if (IntentClassifier::isPlainEnglish(word)) {
    const std::string keys = Dubeolsik::normalizeKeys(word);
    if (auto it = korean_.find(keys); it != korean_.end()) {
      const std::string displaced = it->second;
      korean_.erase(it);
      removeWord(displaced);
    }
    english_[lowercased(word)] = word;
    words_.push_back(word);
    return true;
  }

  const auto keys = Dubeolsik::keys(word);
  if (!keys) return false;
  if (auto it = english_.find(lowercased(*keys)); it != english_.end()) {
    const std::string displaced = it->second;
    english_.erase(it);
    removeWord(displaced);
  }
  korean_[Dubeolsik::normalizeKeys(*keys)] = word;
  words_.push_back(word);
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
