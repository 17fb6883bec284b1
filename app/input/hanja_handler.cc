#include "app/input/hanja_handler.h"

#include <algorithm>
#include <utility>

#include "app/input/mode_hud.h"
#include "app/settings.h"
#include "engine/hangul/hangul_composer.h"
#include "text/utf8.h"

namespace sorim {
namespace {

using platform::KeyCode;
using platform::KeyEvent;
using platform::Modifiers;

// The characters the arrow and page keys report (see hosts/common/x11_keys.h).
constexpr char32_t kUp = 0xF700, kDown = 0xF701, kLeft = 0xF702, kRight = 0xF703;
constexpr char32_t kF9 = 0xF70C, kPageUp = 0xF72C, kPageDown = 0xF72D;

bool isSyllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
bool isJamo(char32_t c) { return c >= 0x3131 && c <= 0x318E; }

char32_t firstOf(const std::string& characters) {
  size_t i = 0;
  return characters.empty() ? 0 : utf8::next(characters, i).value_or(0);
}

// How an entry reads in the list: the Hanja, then its meaning or, without one, its reading.
// A symbol is shown alone.
std::string entryText(const HanjaEntry& entry) {
  const std::u32string reading = utf8::decode(entry.reading);
  if (reading.size() == 1 && isJamo(reading[0])) return entry.value;
  return entry.value + " " + (entry.meaning.empty() ? entry.reading : entry.meaning);
}

}  // namespace

bool HanjaHandler::isHanjaKey(const KeyEvent& event) {
  if (event.type == platform::EventType::flagsChanged) {
    if (event.keyCode != KeyCode::rightControl) return false;
    if (hasAny(event.modifierFlags, Modifiers::control)) {
      rightControlDown_ = true;
      keyDuringRightControl_ = false;
      return false;
    }
    const bool alone = std::exchange(rightControlDown_, false) && !keyDuringRightControl_;
    return alone && Settings(context_.defaults).hanjaKey() == HanjaKey::rightControl;
  }
  keyDuringRightControl_ = true;
  // The settings are read only for a key that may be the Hanja key.
  const bool f9 = event.keyCode == KeyCode::other && event.modifierFlags == Modifiers::none &&
                  firstOf(event.characters) == kF9;
  if (event.keyCode != KeyCode::hanja && !f9) return false;
  const HanjaKey chosen = Settings(context_.defaults).hanjaKey();
  if (chosen == HanjaKey::off) return false;
  return event.keyCode == KeyCode::hanja || chosen == HanjaKey::hanjaOrF9;
}

Handled HanjaHandler::processKey(const KeyEvent& event, platform::InputClient& /*client*/,
                                 const KeyContext& key) {
  return route(event, key.client);
}

Handled HanjaHandler::processFlags(const KeyEvent& event, const Client& client) {
  return route(event, client);
}

Handled HanjaHandler::route(const KeyEvent& event, const Client& client) {
  const bool hanja = isHanjaKey(event);
  if (list_) {
    if (list_->awaiting) {
      if (event.type == platform::EventType::flagsChanged && !hanja) return Handled::rejected;
      list_->keptKeys.push_back(event);
      return Handled::accepted;
    }
    if (hanja) {
      // The Hanja key again closes the list; the Hangul stays.
      close();
      return Handled::accepted;
    }
    if (event.type == platform::EventType::flagsChanged) return Handled::rejected;
    return listKey(event);
  }
  if (!hanja) return Handled::noop;
  return start(client);
}

Handled HanjaHandler::start(const Client& client) {
  HanjaTables* tables = context_.hanja;
  if (tables == nullptr || !client) return Handled::noop;
  SentenceBuffer& buffer = session_.buffer;
  List list;
  list.client = client;
  const bool typing = !buffer.session().keys().empty();
  if (typing) {
    // The word being typed, read as Korean.
    list.reading = HangulComposer(buffer.session().keys()).text();
  } else {
    // Otherwise the syllables just before the caret, where the program tells its text; with
    // none, the key goes on to the program and nothing is loaded.
    if (!buffer.isEmpty()) session_.flushAll(*client);
    const platform::TextRange selected = client->selectedRange();
    if (selected.location == platform::TextRange::kNotFound || selected.length != 0) {
      return Handled::rejected;
    }
    const int64_t span = std::min<int64_t>(selected.location, kMaxReading);
    const auto before = client->textInRange({selected.location - span, span});
    if (!before) return Handled::rejected;
    const std::u32string text = utf8::decode(*before);
    size_t from = text.size();
    while (from > 0 && isSyllable(text[from - 1])) --from;
    // A lone jamo before the caret lists its symbols.
    if (from == text.size() && from > 0 && isJamo(text[from - 1])) --from;
    if (from == text.size()) return Handled::rejected;
    list.source = Source::beforeCaret;
    list.reading = utf8::encode(std::u32string_view(text).substr(from));
    list.caretAt = selected.location;
  }

  const bool available = tables->request(session_.whileAlive([this] { tablesReady(); }));
  if (!available) {
    // Said once; the key then goes on as any key the controller does not know.
    tellMissing(*client);
    return Handled::noop;
  }
  if (typing) {
    // Shown in Korean while the list is open, and kept so when it closes (without learning it).
    buffer.session().force(Intent::korean);
    session_.updateMarked(*client);
  }
  list.awaiting = tables->state() != HanjaTables::State::ready;
  list_ = std::move(list);
  if (!list_->awaiting) lookUp();
  return Handled::accepted;
}

void HanjaHandler::tablesReady() {
  if (!list_ || !list_->awaiting) return;
  list_->awaiting = false;
  std::vector<KeyEvent> kept = std::move(list_->keptKeys);
  const Client client = list_->client;
  if (context_.hanja == nullptr || context_.hanja->dictionary() == nullptr) {
    list_.reset();
    tellMissing(*client);
  } else {
    lookUp();
  }
  // The keys typed meanwhile, as if typed now.
  for (const auto& event : kept) replay_(event, client);
}

void HanjaHandler::lookUp() {
  const HanjaDictionary& dictionary = *context_.hanja->dictionary();
  List& list = *list_;
  const std::u32string reading = utf8::decode(list.reading);
  if (reading.size() == 1 && isJamo(reading[0])) {
    list.entries = dictionary.symbols(list.reading);
  } else if (list.source == Source::word) {
    list.entries = dictionary.prefixMatches(list.reading);
  } else {
    // Readings that end at the caret, the longest first.
    for (size_t from = 0; from < reading.size(); ++from) {
      auto found = dictionary.exactMatches(utf8::encode(std::u32string_view(reading).substr(from)));
      list.entries.insert(list.entries.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
    }
  }
  if (list.entries.empty()) {
    list_.reset();
    return;
  }
  show();
}

Handled HanjaHandler::listKey(const KeyEvent& event) {
  List& list = *list_;
  const int count = static_cast<int>(list.entries.size());
  const auto moveTo = [&](int cursor) {
    list.cursor = std::clamp(cursor, 0, count - 1);
    show();
    return Handled::accepted;
  };
  if (hasAny(event.modifierFlags, Modifiers::control | Modifiers::alt | Modifiers::super)) {
    close();
    return Handled::noop;
  }
  switch (event.keyCode) {
    case KeyCode::escape:
      close();
      return Handled::accepted;
    case KeyCode::space:
    case KeyCode::returnKey:
    case KeyCode::keypadEnter:
      choose(static_cast<size_t>(list.cursor));
      return Handled::accepted;
    default:
      break;
  }
  const char32_t c = firstOf(event.characters);
  if (c >= '1' && c <= '9') {
    const int index = list.cursor / kPageSize * kPageSize + static_cast<int>(c - '1');
    if (index < count) choose(static_cast<size_t>(index));
    return Handled::accepted;
  }
  switch (c) {
    case kUp:
    case kLeft:
      return moveTo(list.cursor - 1);
    case kDown:
    case kRight:
      return moveTo(list.cursor + 1);
    case kPageUp:
      return moveTo(list.cursor / kPageSize * kPageSize - kPageSize);
    case kPageDown:
      return moveTo(std::min(list.cursor / kPageSize * kPageSize + kPageSize, count - 1));
    default:
      // Any other key closes the list and does what it does.
      close();
      return Handled::noop;
  }
}

void HanjaHandler::choose(size_t index) {
  const List list = std::move(*list_);
  list_.reset();
  list.client->hideCandidates();
  const HanjaEntry& entry = list.entries[index];
  std::vector<std::string>& chosen = session_.chosenHanja;
  if (std::find(chosen.begin(), chosen.end(), entry.value) == chosen.end()) {
    chosen.push_back(entry.value);
  }
  platform::InputClient& client = *list.client;
  if (list.source == Source::word) {
    // The rest of the word after the reading converted stays Hangul.
    const std::string rest = list.reading.starts_with(entry.reading)
                                 ? list.reading.substr(entry.reading.size())
                                 : std::string();
    session_.buffer.replaceWord(entry.value + rest);
    // Held for correction as typed words are, while correction is on and can be used.
    const Settings settings(context_.defaults);
    if (settings.spellEnabled() && spelling_.usable(settings)) {
      session_.updateMarked(client);
    } else {
      session_.flushAll(client);
    }
    return;
  }
  // Before the caret: the reading is replaced where it still is.
  const auto n = static_cast<int64_t>(utf8::utf16Length(entry.reading));
  const platform::TextRange range{list.caretAt - n, n};
  if (client.selectedRange() != platform::TextRange{list.caretAt, 0}) return;
  if (client.textInRange(range) != entry.reading) return;
  client.insertText(entry.value, range);
}

void HanjaHandler::clicked(size_t index) {
  if (!list_ || list_->awaiting) return;
  const size_t at = static_cast<size_t>(list_->cursor / kPageSize * kPageSize) + index;
  if (index < static_cast<size_t>(kPageSize) && at < list_->entries.size()) choose(at);
}

std::optional<platform::CandidatePage> HanjaHandler::shownPage() const {
  if (!list_ || list_->awaiting) return std::nullopt;
  const int count = static_cast<int>(list_->entries.size());
  platform::CandidatePage page;
  page.page = list_->cursor / kPageSize;
  page.pages = (count + kPageSize - 1) / kPageSize;
  page.cursor = list_->cursor % kPageSize;
  for (int i = page.page * kPageSize; i < std::min(count, (page.page + 1) * kPageSize); ++i) {
    page.entries.push_back(entryText(list_->entries[static_cast<size_t>(i)]));
  }
  return page;
}

void HanjaHandler::show() {
  if (auto page = shownPage()) list_->client->showCandidates(*page);
}

void HanjaHandler::close() {
  if (!list_) return;
  const bool shown = !list_->awaiting;
  const Client client = list_->client;
  list_.reset();
  if (shown) client->hideCandidates();
}

void HanjaHandler::cancel() { close(); }

void HanjaHandler::tellMissing(platform::InputClient& client) {
  HanjaTables* tables = context_.hanja;
  if (tables == nullptr || std::exchange(tables->missingTold, true)) return;
  const std::string message = "한자 사전을 찾을 수 없습니다 (libhangul-data 패키지를 설치하세요)";
  context_.log.write("Sorim: " + message);
  context_.hud.show(message, client, kMissingSeconds);
}

}  // namespace sorim
