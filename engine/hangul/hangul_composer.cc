/*
 * Sorts each key into vowel or consonant, which either extends the pending jamo in cho_, jung_ and
 * jong_ or makes flush() commit them and starts a new unit. jong_ is set only while cho_ and jung_
 * are, which lets pending() read the three as one unit. A final that must move to the next
 * syllable does so before its own syllable is committed.
 */
#include "engine/hangul/hangul_composer.h"

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul.h"
#include "text/utf8.h"

namespace sorim {

HangulComposer::HangulComposer(std::string_view keys) {
  // A key finishes at most one unit, so this is enough room.
  committed_.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto b = static_cast<unsigned char>(keys[i]);
    if (b < 0x80) {
      feed(b);
      continue;
    }
    for (char32_t c : utf8::decode(keys.substr(i))) feed(c);
    break;
  }
}

bool HangulComposer::feed(char32_t key) {
  const auto jamo = Dubeolsik::jamo(key);
  if (!jamo) {
    flush();
    return false;
  }
  if (Hangul::jungIndex(*jamo)) {
    takeVowel(*jamo);
  } else {
    takeConsonant(*jamo);
  }
  return true;
}

std::optional<HangulUnit> HangulComposer::pending() const {
  if (cho_) {
    if (jung_) return HangulUnit::syllable(Hangul::syllable(*cho_, *jung_, jong_));
    return HangulUnit::loneConsonant(*cho_);
  }
  if (jung_) return HangulUnit::loneVowel(*jung_);
  return std::nullopt;
}

void HangulComposer::flush() {
  if (auto unit = pending()) committed_.push_back(*unit);
  cho_.reset();
  jung_.reset();
  jong_.reset();
}

void HangulComposer::takeConsonant(char32_t c) {
  if (cho_ && jung_) {
    if (jong_) {
      if (auto compound = Hangul::combineJong(*jong_, c)) {
        jong_ = *compound;
        return;
      }
    } else if (Hangul::jongIndex(c)) {
      jong_ = c;
      return;
    }
  }
  // Also reached by ㄸ, ㅃ and ㅉ, which cannot be finals: 가 then ㄸ commits 가 and leaves ㄸ pending.
  flush();
  cho_ = c;
}

void HangulComposer::takeVowel(char32_t v) {
  if (cho_) {
    if (!jung_) {
      jung_ = v;
      return;
    }
    if (jong_) {
      // The final moves on to start the new syllable; a compound final leaves its first part.
      char32_t next;
      // 닭 then ㅏ commits 달 and leaves 가 pending; 밖 then ㅏ commits 바 and leaves 까, as ㄲ does not
      // split.
      if (auto parts = Hangul::splitJong(*jong_)) {
        jong_ = parts->first;
        next = parts->second;
      } else {
        next = *jong_;
        jong_.reset();
      }
      flush();
      cho_ = next;
      jung_ = v;
      return;
    }
  } else if (!jung_) {
    flush();
    jung_ = v;
    return;
  }
  // An open syllable or a lone vowel is pending: the vowel may extend it.
  if (auto compound = Hangul::combineVowel(*jung_, v)) {
    jung_ = *compound;
    return;
  }
  flush();
  jung_ = v;
}

// Unlike flush(), this drops the pending unit without committing it.
void HangulComposer::reset() {
  committed_.clear();
  cho_.reset();
  jung_.reset();
  jong_.reset();
}

std::vector<HangulUnit> HangulComposer::units() const {
  std::vector<HangulUnit> all = committed_;
  if (auto unit = pending()) all.push_back(*unit);
  return all;
}

std::string HangulComposer::text() const {
  std::string out;
  // Syllables and compatibility jamo take three bytes each in UTF-8; the extra one is for the
  // pending unit.
  out.reserve((committed_.size() + 1) * 3);
  for (const auto& unit : committed_) utf8::append(out, unit.character);
  if (auto unit = pending()) utf8::append(out, unit->character);
  return out;
}

}  // namespace sorim
