#include "engine/typing/user_lexicon.h"

#include <algorithm>
#include <functional>
#include <limits>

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

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Entries are numbered so that 2 * entry + 2 fits a slot's ref.
constexpr size_t kMaxEntries = (size_t{1} << 31) - 2;
constexpr size_t kMaxStore = std::numeric_limits<uint32_t>::max();

}  // namespace

UserLexicon::UserLexicon(const std::vector<std::string>& words) {
  size_t bytes = 0;
  for (const auto& word : words) bytes += word.size();
  *this = build(words.size(), bytes, [&](const auto& f) {
    for (const auto& word : words) f(trim(word));
  });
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
  // A first pass sizes the tables for the lines that hold a word, whatever else the file holds.
  size_t count = 0, bytes = 0;
  text::forEachLine(fileText, [&](std::string_view line, size_t) {
    const std::string_view word = wordOfLine(line);
    count += word.empty() ? 0 : 1;
    bytes += word.size();
  });
  return build(count, bytes, [&](const auto& f) {
    text::forEachLine(fileText, [&](std::string_view line, size_t) {
      const std::string_view word = wordOfLine(line);
      if (!word.empty()) f(word);
    });
  });
}

template <typename ForEach>
UserLexicon UserLexicon::build(size_t count, size_t bytes, ForEach&& forEach) {
  UserLexicon lexicon;
  lexicon.words_.reserve(count);
  lexicon.entries_.reserve(count);
  // A key form is about as long as its word.
  lexicon.store_.reserve(std::min(2 * bytes, kMaxStore));
  lexicon.reserve(count);
  std::string scratch;
  // A displaced word is only marked absent here and the list compacted once at the end, so a
  // file of many words that displace each other still reads in linear time. Until then words_
  // holds every entry at its own number.
  forEach([&](std::string_view word) { lexicon.insert(word, scratch, [](uint32_t) {}); });
  if (lexicon.absent_ != 0) {
    size_t kept = 0;
    for (size_t i = 0; i < lexicon.words_.size(); ++i) {
      if (!lexicon.entries_[i].present) continue;
      if (kept != i) lexicon.words_[kept] = std::move(lexicon.words_[i]);
      ++kept;
    }
    lexicon.words_.resize(kept);
  }
  return lexicon;
}

bool UserLexicon::contains(std::string_view word) const {
  return find(probe(Kind::word, false, word)).has_value();
}

bool UserLexicon::add(std::string_view raw) {
  std::string scratch;
  return insert(trim(raw), scratch, [&](uint32_t displaced) {
    // Its place in words_ is the number of present entries before it.
    size_t at = displaced;
    if (absent_ > 1) {
      at = static_cast<size_t>(
          std::count_if(entries_.begin(), entries_.begin() + displaced,
                        [](const Entry& e) { return e.present; }));
    }
    words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(at));
  });
}

template <typename Removed>
bool UserLexicon::insert(std::string_view word, std::string& scratch, Removed&& removed) {
  if (word.empty()) return false;
  // scratch: the word's key form in its own language, then the form that finds a word of the
  // other language reached by the same keys.
  const bool english = IntentClassifier::isPlainEnglish(word);
  scratch.clear();
  if (english) {
    for (char c : word) scratch += lowerAscii(c);
    for (char c : word)
      scratch += static_cast<char>(Dubeolsik::normalizeKey(static_cast<unsigned char>(c)));
  } else {
    const auto keys = Dubeolsik::keys(word);  // already in normal form: layout keys only
    if (!keys) return false;
    scratch = *keys;
    for (char c : *keys) scratch += lowerAscii(c);
  }
  const size_t keySize = scratch.size() / 2;
  const Probe same = probe(Kind::word, false, word);
  const Probe other = probe(Kind::key, !english, std::string_view(scratch).substr(keySize));
  const Probe mine = probe(Kind::key, english, std::string_view(scratch).substr(0, keySize));
  // The three probes start far apart in a large table: ask for their slots at once.
  if (!slots_.empty()) {
    for (const Probe* p : {&same, &other, &mine})
      __builtin_prefetch(&slots_[p->hash & (slots_.size() - 1)]);
  }
  if (find(same)) return false;
  if (entries_.size() >= kMaxEntries || kMaxStore - store_.size() < word.size() + keySize)
    return false;

  if (const auto slot = find(other)) {
    const uint32_t displaced = (slots_[*slot].ref - 1) >> 1;
    erase(*slot);
    --keyed_;
    erase(*find(probe(Kind::word, false, wordOf(displaced))));
    entries_[displaced].present = false;
    ++absent_;
    removed(displaced);
  }

  const auto id = static_cast<uint32_t>(entries_.size());
  entries_.push_back({static_cast<uint32_t>(store_.size()), static_cast<uint32_t>(word.size()),
                      static_cast<uint32_t>(keySize), english, true});
  store_.append(word);
  store_.append(scratch, 0, keySize);
  place(same.hash, 2 * id + 1);
  // The key form now finds this word; a word of the same language it found before stays in
  // words_.
  if (const auto slot = find(mine)) {
    slots_[*slot].ref = 2 * id + 2;
  } else {
    place(mine.hash, 2 * id + 2);
    ++keyed_;
  }
  words_.emplace_back(word);
  return true;
}

std::optional<Intent> UserLexicon::language(std::string_view keys) const {
  if (words_.empty()) return std::nullopt;  // asked at every key: spare the two key forms
  if (find(probe(Kind::key, false, Dubeolsik::normalizeKeys(keys)))) return Intent::korean;
  if (find(probe(Kind::key, true, lowercased(keys)))) return Intent::english;
  return std::nullopt;
}

std::string UserLexicon::text() const {
  size_t size = kHeader.size() + 1;
  for (const auto& word : words_) size += word.size() + 1;
  std::string out;
  out.reserve(size);
  out += kHeader;
  out += '\n';
  for (const auto& word : words_) {
    out += word;
    out += '\n';
  }
  return out;
}

bool UserLexicon::operator==(const UserLexicon& other) const {
  if (words_ != other.words_ || keyed_ != other.keyed_) return false;
  for (const Slot& slot : slots_) {
    if (slot.ref == 0 || (slot.ref - 1) % 2 != 1) continue;
    const uint32_t id = (slot.ref - 1) >> 1;
    const auto theirs = other.find(Probe{Kind::key, entries_[id].english, keyOf(id), slot.hash});
    if (!theirs || other.wordOf((other.slots_[*theirs].ref - 1) >> 1) != wordOf(id))
      return false;
  }
  return true;
}

// --- The table ---------------------------------------------------------------------------------

UserLexicon::Probe UserLexicon::probe(Kind kind, bool english, std::string_view text) {
  uint64_t h = std::hash<std::string_view>{}(text);
  h += (static_cast<uint64_t>(kind) * 2 + (english ? 1 : 0) + 1) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return {kind, english, text, static_cast<uint32_t>(h)};
}

std::string_view UserLexicon::wordOf(uint32_t entry) const {
  const Entry& e = entries_[entry];
  return std::string_view(store_).substr(e.at, e.wordSize);
}

std::string_view UserLexicon::keyOf(uint32_t entry) const {
  const Entry& e = entries_[entry];
  return std::string_view(store_).substr(e.at + e.wordSize, e.keySize);
}

bool UserLexicon::matches(const Slot& slot, const Probe& p) const {
  if (slot.hash != p.hash || (slot.ref - 1) % 2 != static_cast<uint32_t>(p.kind)) return false;
  const uint32_t id = (slot.ref - 1) >> 1;
  if (p.kind == Kind::word) return wordOf(id) == p.text;
  return entries_[id].english == p.english && keyOf(id) == p.text;
}

std::optional<size_t> UserLexicon::find(const Probe& p) const {
  if (slots_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  for (size_t i = p.hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.ref == 0) return std::nullopt;
    if (matches(slot, p)) return i;
  }
}

void UserLexicon::place(uint32_t hash, uint32_t ref) {
  if ((used_ + 1) * 2 > slots_.size()) reserve(std::max<size_t>(slots_.size() / 2, 1));
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].ref != 0) i = (i + 1) & mask;
  slots_[i] = {hash, ref};
  ++used_;
}

void UserLexicon::erase(size_t hole) {
  // Backward-shift deletion: every slot after the hole that its probe sequence reaches through
  // the hole moves into it, so that no probe stops early at the emptied slot.
  const size_t mask = slots_.size() - 1;
  for (size_t j = (hole + 1) & mask; slots_[j].ref != 0; j = (j + 1) & mask) {
    const size_t home = slots_[j].hash & mask;
    // A slot whose probe starts after the hole stays.
    const bool after = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (after) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = {};
  --used_;
}

void UserLexicon::reserve(size_t words) {
  // Each word takes up to two slots, and the table stays at most half full.
  size_t size = 16;
  while (size < 4 * words) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<Slot> old(size);
  old.swap(slots_);
  const size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.ref == 0) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].ref != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace sorim
