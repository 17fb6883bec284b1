#include "app/input/input_controller.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/input/app_windows.h"
#include "app/input/correction_log.h"
#include "app/input/mode_hud.h"
#include "app/input/update_hooks.h"
#include "app/input/user_words.h"
#include "platform/log_scrub.h"
#include "platform/workspace.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace sorim {
namespace {

using platform::InputClient;
using platform::KeyEvent;
using platform::MenuItem;
using platform::TextRange;
using platform::KeyCode;
using platform::Modifiers;

constexpr TextRange kAtMarkedText{TextRange::kNotFound, 0};
constexpr double kProblemRepeatSeconds = 60;
constexpr double kToggleSeconds = 0.9;
constexpr double kProblemSeconds = 2.5;
constexpr double kUpdateNoticeSeconds = 2;
// When learned words found the dictionary locked by another process.
constexpr double kSaveRetrySeconds = 0.5;

// Whether the text is exactly one user-perceived character. A single byte (every letter key) is
// one without asking ICU.
bool isOneGrapheme(std::string_view text) {
  if (text.size() == 1) return true;
  return !text.empty() && unicode::graphemes(text).size() == 1;
}

// Printable as the key handler means it: not a control character, and not one of the code
// points from U+F700 where arrow and function keys are reported.
bool isPrintable(char32_t v) {
  if (v >= 0x20 && v <= 0x7E) return true;
  return v >= 0xA0 && !(v >= 0xF700 && v < 0xF700 + 512);
}

std::string modeText(InputMode mode) {
  switch (mode) {
    case InputMode::automatic:
      return "가/A 자동";
    case InputMode::korean:
      return "가 한글 고정";
    case InputMode::english:
      return "A 영어 고정";
  }
  return "";
}

// The name without a trailing ".app" (a bundle's folder name); a ".app" inside a name stays.
std::string withoutAppSuffix(std::string name) {
  if (name.size() > 4 && name.ends_with(".app")) name.erase(name.size() - 4);
  return name;
}

// A correction's note as it may be logged: the user's text, the protected words in it and every
// key this process holds are taken out of whatever a server said.
std::string loggableNote(const ControllerContext& context, const std::string& note,
                         const std::string& text, const SpellChecker::Words& protectedWords) {
  std::vector<std::string> secrets = platform::textPieces(text);
  for (const auto& word : protectedWords)
    if (text.find(word) != std::string::npos) secrets.push_back(word);
  if (context.apiKeys) {
    for (auto& key : context.apiKeys->knownSecrets()) secrets.push_back(std::move(key));
  }
  return platform::scrubbed(note, secrets);
}

}  // namespace

std::shared_ptr<SorimInputController> SorimInputController::create(ControllerContext& context) {
  return std::make_shared<SorimInputController>(context);
}

SorimInputController::SorimInputController(ControllerContext& context)
    : context_(context), buffer_(TypingSession(context.classifier, Intent::korean)) {}

// --- Marked and committed text -----------------------------------------------------------

void SorimInputController::insertAtMarkedText(InputClient& client, const std::string& text) {
  shownMarked_.clear();  // the text takes the place of the marked text
  client.insertText(text, kAtMarkedText);
  lastInserted_ = text;
  declinedUndo_.reset();
}

void SorimInputController::flushCommitted(InputClient& client) {
  const std::string text = buffer_.takeCommitted();
  if (!text.empty()) insertAtMarkedText(client, text);
}

void SorimInputController::flushAll(InputClient& client) {
  if (buffer_.isEmpty()) return;
  const std::string text = buffer_.takeAll();
  if (!text.empty()) insertAtMarkedText(client, text);
}

void SorimInputController::updateMarked(InputClient& client) {
  const std::string display = buffer_.display();
  client.setMarkedText(display, TextRange{static_cast<int64_t>(utf8::utf16Length(display)), 0}, kAtMarkedText);
  shownMarked_ = display;
}

void SorimInputController::commitComposition(const Client& client) {
  if (!client) return;
  hanja_.cancel();
  // Exactly what the user sees goes into the document: finishing the word now could read it
  // otherwise ("hello 하" shown, "hello gk" finished), and the client may already have taken the
  // shown text.
  const std::string shown = std::exchange(shownMarked_, std::string());
  if (!buffer_.isEmpty()) buffer_.takeAll();
  if (!shown.empty()) client->insertText(shown, kAtMarkedText);
  // The caret may move with the composition's end (a click does): an undo from here on must
  // read the document.
  lastInserted_.clear();
  saveLearnedWords();
}

// --- Keys --------------------------------------------------------------------------------

bool SorimInputController::handle(const KeyEvent& event, const Client& client) {
  // The settings as they are when the key comes: another process's change counts from the next.
  const platform::DefaultsStore::ReadBatch batch(context_.defaults);
  const bool consumed = handleKey(event, client);
  // The application acts on the key (types it, moves the caret): what was inserted last is no
  // longer known to end at the caret.
  if (!consumed && client && event.type == platform::EventType::keyDown) lastInserted_.clear();
  saveLearnedWords();
  return consumed;
}

bool SorimInputController::handleKey(const KeyEvent& event, const Client& client) {
  if (!client) return false;
  // The Hanja handler answers first: for every key while its list is shown, and for the Hanja
  // key.
  if (const auto answer = hanja_.route(event, *this, client)) return *answer;
  if (event.type == platform::EventType::flagsChanged) {
    handleFlags(event, client);
    return false;
  }
  if (event.type != platform::EventType::keyDown) return false;

  keyPressedDuringToggle_ = true;
  if (context_.updates) context_.updates->setLastKeyAt(context_.main.now());
  const Settings s = settings();
  buffer_.setProtectCode(s.protectCode());
  // Without a usable correction engine typing works as with correction off; the setting keeps
  // its value and takes effect once an engine can be used.
  const bool spellOn = s.spellEnabled() && correctionUsable(s);
  if (!spellOn) flushCommitted(*client);

  const Modifiers commandKeys =
      event.modifierFlags & (Modifiers::control | Modifiers::alt | Modifiers::super);
  if (commandKeys == Modifiers::control && event.keyCode == KeyCode::z) {
    if (buffer_.undo()) {
      updateMarked(*client);
      return true;
    }
    return spellOn ? false : undoWordInApp(*client);
  }
  if (commandKeys != Modifiers::none) {
    flushAll(*client);
    return false;
  }

  const auto tail = [&] {
    if (!spellOn) flushCommitted(*client);
    updateMarked(*client);
    return true;
  };

  switch (event.keyCode) {
    case KeyCode::returnKey:
    case KeyCode::keypadEnter:
      return handleSentenceEnd(client, spellOn && s.spellOnEnter());
    case KeyCode::tab:
      return handleSentenceEnd(client, spellOn && s.spellOnTab());
    case KeyCode::space:
      if (hasAny(event.modifierFlags, Modifiers::shift) && s.toggleKey() == ToggleKey::shiftSpace) {
        toggleMode(*client);
        return true;
      }
      if (buffer_.isEmpty()) return false;
      buffer_.space();
      if (!spellOn) {
        flushCommitted(*client);
        updateMarked(*client);
      } else {
        updateMarked(*client);
        if (s.spellWhileTyping()) startChunkCorrection(client);
      }
      return true;
    case KeyCode::backspace:
      if (!buffer_.backspace()) return false;
      // The whole sentence is gone, and with it a correction shown or declined for it.
      if (buffer_.isEmpty() && (buffer_.beforeCorrection() || buffer_.correctionDeclined())) {
        buffer_.takeAll();
      }
      return tail();
    case KeyCode::escape:
      if (!buffer_.session().toggle()) return false;
      return tail();
    default:
      break;
  }

  // Text: a letter is a key of the word; other printable characters join the buffer as they are.
  const std::string& characters = event.characters;
  if (!isOneGrapheme(characters)) {
    flushAll(*client);
    return false;
  }
  const unsigned char first = static_cast<unsigned char>(characters[0]);
  if (characters.size() == 1 && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    buffer_.type(first);
    return tail();
  }
  size_t i = 0;
  const auto scalar = utf8::next(characters, i);
  if (scalar && isPrintable(*scalar)) {
    if (buffer_.isEmpty()) {
      // The application gets the character; the next word still follows it (after digits).
      buffer_.insertedOutside(characters);
      return false;
    }
    buffer_.append(characters);
    return tail();
  }
  flushAll(*client);
  return false;
}

void SorimInputController::handleFlags(const KeyEvent& event, const Client& client) {
  if (event.keyCode != KeyCode::toggle) return;
  if (hasAny(event.modifierFlags, Modifiers::toggle)) {
    toggleKeyDown_ = true;
    keyPressedDuringToggle_ = false;
    return;
  }
  if (toggleKeyDown_ && !keyPressedDuringToggle_ &&
      settings().toggleKey() == ToggleKey::rightCommand && client) {
    toggleMode(*client);
  }
  toggleKeyDown_ = false;
}

void SorimInputController::toggleMode(InputClient& client) {
  TypingSession& session = buffer_.session();
  InputMode mode = InputMode::automatic;
  if (session.mode() == InputMode::automatic) {
    mode = session.language() == Intent::korean ? InputMode::english : InputMode::korean;
  }
  session.setMode(mode);
  if (!buffer_.isEmpty()) updateMarked(client);
  context_.hud.show(modeText(mode), client, kToggleSeconds);
}

bool SorimInputController::undoWordInApp(InputClient& client) {
  const auto& undo = buffer_.session().undo();
  if (!undo) return false;
  const std::string typed = undo->text + undo->trailing;
  const auto n = static_cast<int64_t>(utf8::utf16Length(typed));
  const std::string replacement = undo->alternative + undo->trailing;
  const auto replaced = [&] {
    lastInserted_ = replacement;
    buffer_.session().didUndo();
    return true;
  };
  // The document, where it can be read, decides.
  bool readable = false;
  const TextRange selected = client.selectedRange();
  if (selected.location != TextRange::kNotFound) {
    readable = true;
    if (selected.length == 0 && selected.location >= n) {
      const TextRange range{selected.location - n, n};
      const auto before = client.textInRange(range);
      if (before && *before == typed) {
        client.insertText(replacement, range);
        return replaced();
      }
      readable = before.has_value();
    }
  }
  // Otherwise the word counts only while nothing reached the application since it was
  // inserted: the caret is still just after it, and this Control+Z is meant for it.
  if (!lastInserted_.ends_with(typed)) return false;
  if (!readable && client.replaceBeforeCaret(typed, replacement)) return replaced();
  // It cannot be replaced here (the client cannot delete, or reports other text, perhaps late).
  // The program's own undo would take the word away: the text stays as it is, and the next
  // Control+Z goes to the program.
  if (declinedUndo_ == *undo) return false;
  declinedUndo_ = *undo;
  return true;
}

// --- Activation and the user dictionary ----------------------------------------------------

void SorimInputController::activateServer(const Client& client) {
  // A field starts afresh: digits typed into another one say nothing about the next word here.
  if (buffer_.isEmpty()) buffer_.session().setAfterDigits(false);
  loadUserWords();
  // Which correction engine is usable is asked in the background; the key path and the menu
  // use the answers remembered, never waiting for the keychain.
  refreshEngineAnswers();

  if (context_.updates) {
    if (auto version = context_.updates->takeJustUpdated(); version && client) {
      context_.hud.show("업데이트됨 · " + *version, *client, kUpdateNoticeSeconds);
    }
  }

  programHidden_ = client && client->programHidden();
  std::optional<std::string> id = client ? client->bundleIdentifier() : std::nullopt;
  if (id == currentApp_) return;
  currentApp_ = id;
  const auto apps = settings().englishApps();
  const bool english = id && std::find(apps.begin(), apps.end(), *id) != apps.end();
  buffer_.session().setMode(english ? InputMode::english : InputMode::automatic);
}

void SorimInputController::refreshEngineAnswers() {
  std::weak_ptr<SorimInputController> weak = weak_from_this();
  platform::MainQueue* main = &context_.main;
  const auto arrived = [weak, main] {
    main->async([weak] {
      if (auto self = weak.lock()) self->engineAnswerArrived();
    });
  };
  // Whether the local model server is up is asked in the background; the answer serves the
  // next sentences. A cloud engine chosen by name never needs it.
  if (const SpellEngine engine = settings().spellEngine();
      engine == SpellEngine::automatic || engine == SpellEngine::onDevice) {
    context_.spellChecker->refreshLocal(arrived);
  }
  // Whether each provider has a key is remembered for the key path; another program may have
  // added or removed one since it was last asked.
  context_.spellChecker->refreshKeys(context_.main.now(), kKeyPresenceSeconds,
                                     [arrived](bool changed) {
                                       if (changed) arrived();
                                     });
}

void SorimInputController::engineAnswerArrived() {
  if (!menuChanged_ || !shownEngineLine_) return;
  if (engineSummary() == *shownEngineLine_) return;
  menuChanged_();
}

void SorimInputController::loadUserWords() {
  // The dictionary file is the lasting store, read again only when it changed. When it exists
  // but cannot be read, it is never replaced: learned words stay in memory (and in the session)
  // until it can be read again.
  const auto& file = context_.userWordsFile;
  if (!userWordsLoaded_) UserWords::removeStaleTemporaries(file);
  if (userWordsLoaded_ && platform::stampOf(file) == userWordsStamp_) return;
  UserWords::Contents contents = UserWords::read(file);
  userWordsLoaded_ = true;
  userWordsStamp_ = contents.stamp;
  for (const auto& word : unsavedWords_) contents.lexicon.add(word);
  buffer_.session().setUserLexicon(std::move(contents.lexicon));
  if (contents.status != UserWords::ReadStatus::unreadable) saveWords({});
}

void SorimInputController::saveLearnedWords() {
  std::vector<std::string> learned = buffer_.session().drainLearned();
  if (!learned.empty()) saveWords(std::move(learned));
}

void SorimInputController::saveWords(std::vector<std::string> learned) {
  const bool first = unsavedWords_.empty();
  for (auto& word : learned) {
    if (std::find(unsavedWords_.begin(), unsavedWords_.end(), word) == unsavedWords_.end()) {
      unsavedWords_.push_back(std::move(word));
    }
  }
  if (unsavedWords_.empty()) return;
  const auto& file = context_.userWordsFile;
  // A key press never waits for another process's lock: the words are tried again shortly.
  UserWords::AddResult result = UserWords::addWords(file, unsavedWords_, userWordsStamp_, 0);
  if (!result.saved) {
    // Kept for the next attempt; the session already knows the words.
    if (first && result.status == UserWords::ReadStatus::unreadable) {
      context_.log.write("Sorim: 사용자 사전 파일을 읽을 수 없어 배운 단어를 저장하지 않았습니다: " +
                         file.string());
    } else if (result.error != 0 && !context_.userWordsSaveFailureTold) {
      context_.userWordsSaveFailureTold = true;
      context_.log.write("Sorim: 사용자 사전에 쓸 수 없어 배운 단어를 저장하지 못합니다 (" +
                         std::string(std::strerror(result.error)) + "): " + file.string());
    }
    if (result.lockBusy && !saveRetryScheduled_) {
      saveRetryScheduled_ = true;
      std::weak_ptr<SorimInputController> weak = weak_from_this();
      context_.main.asyncAfter(kSaveRetrySeconds, [weak] {
        if (auto self = weak.lock()) {
          self->saveRetryScheduled_ = false;
          self->saveWords({});
        }
      });
    }
    return;
  }
  unsavedWords_.clear();
  userWordsStamp_ = result.stamp;
  if (result.lexicon) buffer_.session().setUserLexicon(std::move(*result.lexicon));
}

void SorimInputController::openDictionary() {
  const auto& file = context_.userWordsFile;
  std::error_code error;
  if (!std::filesystem::exists(file, error) &&
      !UserWords::save(buffer_.session().userLexicon(), file)) {
    context_.log.write("Sorim: 사용자 사전 파일을 만들지 못했습니다: " + file.string());
    return;
  }
  if (!context_.workspace || !context_.workspace->open(file)) {
    context_.log.write("Sorim: 사용자 사전 파일을 열지 못했습니다: " + file.string());
  }
}

// --- Spelling hooks ------------------------------------------------------------------------

bool SorimInputController::correctionOn() const {
  const Settings s = settings();
  return s.spellEnabled() && correctionUsable(s);
}

bool SorimInputController::correctionUsable(const Settings& s) const {
  return context_.spellChecker->resolve(s.spellEngine()).has_value();
}

SorimInputController::CorrectionParameters SorimInputController::correctionParameters() const {
  const Settings s = settings();
  CorrectionParameters p{s.spellEngine(), s.spellModels(), buffer_.session().userLexicon().words(),
                         3};
  // What was chosen from the Hanja list stays as chosen, as the user's own words do.
  for (const auto& word : hanja_.chosen()) p.protectedWords.push_back(word);
  if (auto resolved = context_.spellChecker->resolve(p.engine); resolved && cloud(*resolved)) {
    p.timeout = 6;
  }
  return p;
}

bool SorimInputController::handleSentenceEnd(const Client& client, bool trigger) {
  if (!trigger || buffer_.beforeCorrection() || buffer_.correctionDeclined()) {
    if (buffer_.isEmpty()) return false;
    const std::string text = buffer_.takeAll();
    if (!text.empty()) insertAtMarkedText(*client, text);
    return false;
  }
  const std::string sentence = buffer_.sentenceForCorrection();
  if (sentence.empty()) return false;

  const CorrectionParameters p = correctionParameters();
  const SpellOutcome outcome = context_.spellChecker->correctBlocking(
      sentence, p.engine, p.models, p.protectedWords, p.timeout);
  if (outcome.note) {
    context_.log.write("Sorim 맞춤법: " +
                       loggableNote(context_, *outcome.note, sentence, p.protectedWords));
  }
  if (outcome.problem) showSpellProblem(*outcome.problem, *client);
  log(context_, outcome, p.engine, sentence);

  if (outcome.changed && buffer_.showCorrection(outcome.text) &&
      !settings().spellSendImmediately()) {
    updateMarked(*client);
    return true;
  }
  flushAll(*client);
  return false;
}

void SorimInputController::startChunkCorrection(const Client& client) {
  const auto chunk = buffer_.startChunk(settings().spellChunkWords());
  if (!chunk) return;
  const CorrectionParameters p = correctionParameters();

  std::weak_ptr<SorimInputController> weak = weak_from_this();
  ControllerContext* context = &context_;
  const SpellEngine engine = p.engine;
  const auto request = context_.spellChecker->correct(
      chunk->text, p.engine, p.models, p.protectedWords,
      [weak, client, context, engine, chunk = *chunk, words = p.protectedWords](SpellOutcome outcome) {
        if (outcome.note) {
          context->log.write("Sorim 맞춤법(입력 중): " +
                             loggableNote(*context, *outcome.note, chunk.text, words));
        }
        context->main.async([weak, client, context, engine, chunk,
                             outcome = std::move(outcome)] {
          auto self = weak.lock();
          if (self && outcome.problem) self->showSpellProblem(*outcome.problem, *client);
          log(*context, outcome, engine, chunk.text);
          if (self) self->applyChunk(chunk.id, outcome.text, *client);
        });
      });
  // Given up on at the deadline: the request ends too, freeing its pool thread.
  context_.main.asyncAfter(p.timeout, [weak, client, id = chunk->id, request] {
    request->cancel();
    if (auto self = weak.lock()) self->applyChunk(id, std::nullopt, *client);
  });
}

void SorimInputController::applyChunk(int id, const std::optional<std::string>& text,
                                      InputClient& client) {
  const auto finished = buffer_.finishChunk(id, text);
  if (!finished) return;
  if (!finished->empty()) insertAtMarkedText(client, *finished);
  updateMarked(client);
}

void SorimInputController::showSpellProblem(const std::string& message, InputClient& client) {
  const double now = context_.main.now();
  if (message == lastProblem_.text && now - lastProblem_.at < kProblemRepeatSeconds) return;
  lastProblem_ = {message, now};
  context_.hud.show("맞춤법 교정 못 함 · " + message, client, kProblemSeconds);
}

void SorimInputController::log(ControllerContext& context, const SpellOutcome& outcome,
                               SpellEngine engine, const std::string& original) {
  if (!context.errors) return;
  const std::optional<SpellEngine> ran =
      outcome.engine ? outcome.engine : context.spellChecker->resolve(engine);
  const std::string name(rawValue(ran.value_or(engine)));
  std::string model = "-";
  if (ran) {
    if (auto provider = cloud(*ran)) {
      model = Settings(context.defaults).spellModel(*provider);
    } else if (*ran == SpellEngine::onDevice) {
      const auto& local = context.spellChecker->local();
      const std::string id = local ? local->model() : std::string();
      model = id.empty() ? "local" : id;
    }
  }

  std::optional<std::string> problem = outcome.problem;
  switch (outcome.declined) {
    case Declined::tooDifferent:
      problem = "교정 결과 버림 (원문과 차이 큼)";
      break;
    case Declined::protectedWord:
      problem = "교정 결과 버림 (사용자 사전 단어)";
      break;
    case Declined::meaningChanged:
      problem = "교정 결과 버림 (뜻이 바뀜)";
      break;
    case Declined::notKorean:
      problem = "교정 결과 버림 (한국어가 아님)";
      break;
    case Declined::onlyReasoning:
      problem = "교정 결과 버림 (추론만 있음)";
      break;
    case Declined::none:
      break;
  }
  if (problem) context.errors->record("spell", name, model, *problem);
  if (outcome.engine) context.errors->addSample(original, outcome.text);
}

std::string SorimInputController::engineSummary() const {
  const Settings s = settings();
  const SpellEngine setting = s.spellEngine();
  const auto resolved = context_.spellChecker->resolve(setting);
  if (!resolved) {
    // Until an engine is usable, typing works as with correction off; until the user has seen
    // it once, the line also says how to start.
    const bool hint = !s.spellSetupHintSeen();
    if (auto provider = cloud(setting)) {
      return std::string(name(*provider)) + " · API 키 없음" +
             (hint ? " (AI 설정에서 키를 넣으면 교정합니다)" : "");
    }
    if (setting == SpellEngine::onDevice) {
      return std::string("로컬 모델 서버 없음") +
             (hint ? " (AI 설정에서 서버 주소를 넣고 서버를 켜면 교정합니다)" : "");
    }
    return std::string("쓸 수 있는 AI 없음") +
           (hint ? " (AI 설정에서 API 키를 넣거나 로컬 모델 서버를 켜면 교정합니다)" : "");
  }
  const std::string prefix = setting == SpellEngine::automatic ? "자동 → " : "";
  if (*resolved == SpellEngine::onDevice) {
    const auto& local = context_.spellChecker->local();
    const std::string id = local ? local->model() : std::string();
    const std::string missing = local ? local->missingModel() : std::string();
    const std::string place =
        local ? local->place() : LocalCorrector::placeLabel(s.spellLocalUrl());
    if (!missing.empty()) return prefix + missing + " 모델 없음 · " + place;
    return prefix + (id.empty() ? std::string() : id + " · ") + place;
  }
  const CloudProvider provider = *cloud(*resolved);
  const std::string id = settings().spellModel(provider);
  std::string label = id;
  for (const auto& row : models(provider)) {
    if (row.id == id) label = row.label;
  }
  std::string summary = prefix + label;
  // Known from the background asking: the menu never waits for the keychain.
  if (context_.apiKeys && context_.apiKeys->knownUnreadable(provider)) summary += " · 키 다시 입력 필요";
  return summary;
}

// --- The input menu ------------------------------------------------------------------------

std::vector<MenuItem> SorimInputController::menu() {
  using Kind = MenuItem::Kind;
  const Settings s = settings();
  const InputMode mode = buffer_.session().mode();
  const ToggleKey toggle = s.toggleKey();
  const bool spellOn = s.spellEnabled();
  const bool whileTyping = s.spellWhileTyping();
  const int chunkWords = s.spellChunkWords();

  std::vector<MenuItem> items;
  const auto header = [&](std::string title) { items.push_back({Kind::header, std::move(title)}); };
  const auto separator = [&] { items.push_back({Kind::separator, ""}); };
  shownChecks_.clear();
  const auto add = [&](Kind kind, std::string title, int tag, bool checked, bool enabled) {
    if (kind == Kind::check) shownChecks_[tag] = checked;
    items.push_back({kind, std::move(title), tag, checked, enabled});
  };

  header("입력 모드");
  add(Kind::radio, "    자동", kModeAuto, mode == InputMode::automatic, true);
  add(Kind::radio, "    한글 고정", kModeKorean, mode == InputMode::korean, true);
  add(Kind::radio, "    영어 고정", kModeEnglish, mode == InputMode::english, true);
  if (currentApp_) {
    std::string appName = *currentApp_;
    if (context_.workspace) {
      if (auto found = context_.workspace->applicationName(*currentApp_)) {
        appName = withoutAppSuffix(*found);
      }
    }
    const auto apps = s.englishApps();
    add(Kind::check, "    " + appName + "에서는 항상 영어", kAppAlwaysEnglish,
        std::find(apps.begin(), apps.end(), *currentApp_) != apps.end(), true);
  } else if (programHidden_) {
    // Said rather than left out, so the user does not look for it.
    add(Kind::action, "    프로그램별 항상 영어: 이 데스크톱에서는 쓸 수 없음", kAppAlwaysEnglish,
        false, false);
  }
  header("모드 전환 키 (자동 ↔ 반대 언어 고정)");
  add(Kind::radio, "    오른쪽 Alt 단독", kToggleRightCommand, toggle == ToggleKey::rightCommand,
      true);
  add(Kind::radio, "    Shift+Space", kToggleShiftSpace, toggle == ToggleKey::shiftSpace, true);
  add(Kind::radio, "    사용 안 함", kToggleOff, toggle == ToggleKey::off, true);
  const HanjaKey hanjaKey = s.hanjaKey();
  header("한자 키 (한자·기호 목록)");
  add(Kind::radio, "    한자 키·F9", kHanjaKeyF9, hanjaKey == HanjaKey::hanjaOrF9, true);
  add(Kind::radio, "    한자 키·오른쪽 Ctrl 단독", kHanjaKeyRightControl,
      hanjaKey == HanjaKey::rightControl, true);
  add(Kind::radio, "    사용 안 함", kHanjaKeyOff, hanjaKey == HanjaKey::off, true);
  separator();
  add(Kind::check, "URL·이메일·코드는 영어로 유지", kProtectCode, s.protectCode(), true);
  separator();
  add(Kind::check, "맞춤법 교정", kSpellEnabled, spellOn, true);
  add(Kind::check, "    Tab에서 교정", kSpellOnTab, s.spellOnTab(), spellOn);
  add(Kind::check, "    Enter에서 교정", kSpellOnEnter, s.spellOnEnter(), spellOn);
  add(Kind::check, "    입력하면서 교정", kSpellWhileTyping, whileTyping, spellOn);
  add(Kind::radio, "        1단어마다", kChunkOne, chunkWords == 1, spellOn && whileTyping);
  add(Kind::radio, "        2단어마다", kChunkTwo, chunkWords == 2, spellOn && whileTyping);
  add(Kind::radio, "        3단어마다", kChunkThree, chunkWords == 3, spellOn && whileTyping);
  add(Kind::check, "    교정 후 바로 보내기 (되돌리기 없음)", kSpellSendImmediately,
      s.spellSendImmediately(), spellOn);
  separator();
  const std::string engineLine = engineSummary();
  shownEngineLine_ = engineLine;
  shownSetupHint_ = !s.spellSetupHintSeen() && !context_.spellChecker->resolve(s.spellEngine());
  add(Kind::action, "교정 AI: " + engineLine, kEngineSummary, false, false);
  add(Kind::action, "    AI 설정…", kAISettings, false, spellOn);
  separator();
  add(Kind::action,
      "사용자 사전 열기… (" + std::to_string(buffer_.session().userLexicon().words().size()) +
          "개)",
      kOpenDictionary, false, true);
  separator();
  add(Kind::action, "문제 보내기…", kReportProblem, false, true);
  add(Kind::check, "오류 기록 자동 보내기 (입력 내용 제외)", kReportAuto, s.reportAuto(), true);
  const std::string version = context_.updates ? context_.updates->currentVersion() : "?";
  const int64_t build = context_.updates ? context_.updates->currentBuild() : 0;
  add(Kind::action,
      "정보·업데이트… (" + version + " · 빌드 " + std::to_string(build) + ")", kAbout, false,
      true);
  return items;
}

void SorimInputController::menuAction(int tag, std::optional<bool> checked) {
  Settings s = settings();
  platform::DefaultsStore& d = context_.defaults;
  const auto toggle = [&](std::string_view key, bool current) {
    if (!checked) {
      if (auto shown = shownChecks_.find(tag); shown != shownChecks_.end()) current = shown->second;
    }
    d.set(key, checked.value_or(!current));
  };
  const auto openWindow = [this](void (AppWindows::*open)(), const char* what) {
    // After the menu has closed, on the main queue.
    AppWindows* windows = context_.windows;
    platform::SystemLog* log = &context_.log;
    context_.main.async([windows, open, log, what] {
      if (windows) {
        (windows->*open)();
      } else {
        log->write(std::string("Sorim: 이 환경에서는 창을 열 수 없습니다: ") + what);
      }
    });
  };

  switch (tag) {
    case kSpellEnabled:
      toggle(Settings::kSpellEnabled, s.spellEnabled());
      break;
    case kSpellOnEnter:
      toggle(Settings::kSpellOnEnter, s.spellOnEnter());
      break;
    case kSpellOnTab:
      toggle(Settings::kSpellOnTab, s.spellOnTab());
      break;
    case kSpellSendImmediately:
      toggle(Settings::kSpellSendImmediately, s.spellSendImmediately());
      break;
    case kSpellWhileTyping:
      toggle(Settings::kSpellWhileTyping, s.spellWhileTyping());
      break;
    case kProtectCode:
      toggle(Settings::kProtectCode, s.protectCode());
      break;
    case kReportAuto:
      toggle(Settings::kReportAuto, s.reportAuto());
      break;
    case kEngineSummary:
      break;
    case kAISettings:
      openWindow(&AppWindows::showAISettings, "AI 설정");
      break;
    case kOpenDictionary:
      openDictionary();
      break;
    case kModeAuto:
      buffer_.session().setMode(InputMode::automatic);
      break;
    case kModeKorean:
      buffer_.session().setMode(InputMode::korean);
      break;
    case kModeEnglish:
      buffer_.session().setMode(InputMode::english);
      break;
    case kAppAlwaysEnglish: {
      if (!currentApp_) break;
      auto apps = s.englishApps();
      if (std::find(apps.begin(), apps.end(), *currentApp_) != apps.end()) {
        apps.erase(std::remove(apps.begin(), apps.end(), *currentApp_), apps.end());
        d.set(Settings::kEnglishApps, apps);
        buffer_.session().setMode(InputMode::automatic);
      } else {
        apps.push_back(*currentApp_);
        d.set(Settings::kEnglishApps, apps);
        buffer_.session().setMode(InputMode::english);
      }
      break;
    }
    case kToggleRightCommand:
    case kToggleShiftSpace:
    case kToggleOff: {
      const ToggleKey key = tag == kToggleRightCommand ? ToggleKey::rightCommand
                            : tag == kToggleShiftSpace ? ToggleKey::shiftSpace
                                                       : ToggleKey::off;
      d.set(Settings::kToggleKey, std::string(rawValue(key)));
      break;
    }
    case kHanjaKeyF9:
    case kHanjaKeyRightControl:
    case kHanjaKeyOff: {
      const HanjaKey key = tag == kHanjaKeyF9             ? HanjaKey::hanjaOrF9
                           : tag == kHanjaKeyRightControl ? HanjaKey::rightControl
                                                          : HanjaKey::off;
      d.set(Settings::kHanjaKey, std::string(rawValue(key)));
      break;
    }
    case kChunkOne:
    case kChunkTwo:
    case kChunkThree:
      d.set(Settings::kSpellChunkWords, int64_t{tag - kChunkOne + 1});
      break;
    case kReportProblem:
      openWindow(&AppWindows::runProblemReport, "문제 보내기");
      break;
    case kAbout:
      openWindow(&AppWindows::showAbout, "정보·업데이트");
      break;
    default:
      return;
  }
  // The user opened the menu: the setup hint it showed has been seen.
  if (shownSetupHint_) {
    d.set(Settings::kSpellSetupHintSeen, true);
    shownSetupHint_ = false;
  }
}

}  // namespace sorim
