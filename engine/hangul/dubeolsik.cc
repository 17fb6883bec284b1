#include "engine/hangul/dubeolsik.h"

#include <array>
#include <cstdlib>

#include "engine/hangul/hangul.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace sorim::Dubeolsik {
namespace {

// The jamo of each ASCII key (0 for keys without one), known at compile time: the per-key
// lookups need no initialisation check.
constexpr std::array<char32_t, 128> kAsciiJamo = [] {
  std::array<char32_t, 128> table{};
  constexpr std::pair<char, char32_t> kLayout[] = {
      {'q', U'ㅂ'}, {'w', U'ㅈ'}, {'e', U'ㄷ'}, {'r', U'ㄱ'}, {'t', U'ㅅ'}, {'y', U'ㅛ'},
      {'u', U'ㅕ'}, {'i', U'ㅑ'}, {'o', U'ㅐ'}, {'p', U'ㅔ'}, {'a', U'ㅁ'}, {'s', U'ㄴ'},
      {'d', U'ㅇ'}, {'f', U'ㄹ'}, {'g', U'ㅎ'}, {'h', U'ㅗ'}, {'j', U'ㅓ'}, {'k', U'ㅏ'},
      {'l', U'ㅣ'}, {'z', U'ㅋ'}, {'x', U'ㅌ'}, {'c', U'ㅊ'}, {'v', U'ㅍ'}, {'b', U'ㅠ'},
      {'n', U'ㅜ'}, {'m', U'ㅡ'}, {'Q', U'ㅃ'}, {'W', U'ㅉ'}, {'E', U'ㄸ'}, {'R', U'ㄲ'},
      {'T', U'ㅆ'}, {'O', U'ㅒ'}, {'P', U'ㅖ'},
  };
  for (const auto& [key, jamo] : kLayout) table[static_cast<size_t>(key)] = jamo;
  return table;
}();

struct Tables {
  // In declaration order: the lower-case keys as on the keyboard rows, then the Shift layer.
  std::vector<std::pair<char32_t, char32_t>> keyToJamo;
  std::unordered_map<char32_t, char32_t> jamoToKey;
  // keysForJamo over the compatibility jamo block (U+3131..U+3163), empty where none.
  std::array<std::string, 0x3163 - 0x3131 + 1> jamoKeys{};

  Tables() {
    for (char key : std::string_view("qwertyuiopasdfghjklzxcvbnmQWERTOP"))
      keyToJamo.emplace_back(key, kAsciiJamo[static_cast<size_t>(key)]);
    for (const auto& [key, jamo] : keyToJamo) {
      if (!jamoToKey.emplace(jamo, key).second) std::abort();  // the inverse must be one-to-one
    }
    for (char32_t j = 0x3131; j <= 0x3163; ++j) {
      std::string& out = jamoKeys[j - 0x3131];
      if (auto it = jamoToKey.find(j); it != jamoToKey.end()) {
        out = std::string(1, static_cast<char>(it->second));
        continue;
      }
      auto parts = Hangul::splitVowel(j);
      if (!parts) parts = Hangul::splitJong(j);
      if (parts) {
        out.push_back(static_cast<char>(jamoToKey.at(parts->first)));
        out.push_back(static_cast<char>(jamoToKey.at(parts->second)));
      }
    }
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

bool appendKeysForJamo(std::string& out, char32_t jamo) {
  if (jamo < 0x3131 || jamo > 0x3163) return false;
  const std::string& keys = tables().jamoKeys[jamo - 0x3131];
  if (keys.empty()) return false;
  out += keys;
  return true;
}

}  // namespace

const std::vector<std::pair<char32_t, char32_t>>& keyToJamo() { return tables().keyToJamo; }
const std::unordered_map<char32_t, char32_t>& jamoToKey() { return tables().jamoToKey; }

bool isLayoutKey(char32_t key) { return key < 128 && kAsciiJamo[key] != 0; }

std::optional<char32_t> jamo(char32_t key) {
  if (key < 128 && kAsciiJamo[key] != 0) return kAsciiJamo[key];
  // Any other upper-case letter types the jamo of its lower-case form: A types ㅁ, and U+212A
  // KELVIN SIGN, whose lower-case form is k, types ㅏ.
  if (!unicode::isUppercase(key)) return std::nullopt;
  const char32_t lower = unicode::lowerFirst(key);
  if (lower < 128 && kAsciiJamo[lower] != 0) return kAsciiJamo[lower];
  return std::nullopt;
}

char32_t normalizeKey(char32_t key) {
  return isLayoutKey(key) ? key : unicode::lowerFirst(key);
}

std::string normalizeKeys(std::string_view keys) {
  std::string out;
  out.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto b = static_cast<unsigned char>(keys[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(normalizeKey(b)));
      continue;
    }
    // A non-ASCII key: decode it and everything after; rare enough not to matter for speed.
    for (char32_t c : utf8::decode(keys.substr(i))) utf8::append(out, normalizeKey(c));
    break;
  }
  return out;
}

std::optional<std::string> keysForJamo(char32_t jamo) {
  std::string out;
  if (!appendKeysForJamo(out, jamo)) return std::nullopt;
  return out;
}

std::optional<std::string> keys(std::string_view word) {
  // A character is one code point here: a sequence of several scalars that forms one
  // user-perceived character (a conjoining initial and vowel, a letter and a combining accent)
  // fails because its parts are not typable on their own.
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size();) {
    const auto c = utf8::next(word, i);
    if (!c) return std::nullopt;
    if (Hangul::isSyllable(*c)) {
      const char32_t s = *c - Hangul::kSyllableBase;
      if (!appendKeysForJamo(out, Hangul::cho()[s / 588]) ||
          !appendKeysForJamo(out, Hangul::jung()[(s % 588) / 28]) ||
          (s % 28 != 0 && !appendKeysForJamo(out, Hangul::jong()[s % 28]))) {
        return std::nullopt;
      }
    } else if (!appendKeysForJamo(out, *c)) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace sorim::Dubeolsik
