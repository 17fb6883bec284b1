/*
 * Runs spelling correction at two moments and describes the engine behind it. At a sentence's end
 * the key waits for correctBlocking, and the sentence is then shown corrected or inserted; while
 * typing, a chunk goes to correct, and its answer or the deadline reaches applyChunk on the main
 * queue. Both paths take their engine, models, protected words and time limit from
 * correctionParameters, and both log notes through loggableNote. Background work may outlive the
 * controller, so it checks the session's owner before touching the buffer or the indicator.
 */
#include "app/input/spelling_hooks.h"

#include <utility>
#include <vector>

#include "app/input/correction_log.h"
#include "app/input/mode_hud.h"
#include "platform/log_scrub.h"

namespace sorim {
namespace {

using platform::KeyCode;

constexpr double kProblemRepeatSeconds = 60;
constexpr double kProblemSeconds = 2.5;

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

Handled SpellingHooks::processKey(const platform::KeyEvent& event, platform::InputClient& client,
                                  const KeyContext& key) {
  bool trigger = false;
  switch (event.keyCode) {
    case KeyCode::returnKey:
    case KeyCode::keypadEnter:
      trigger = key.spellOn && key.settings.spellOnEnter();
      break;
    case KeyCode::tab:
      trigger = key.spellOn && key.settings.spellOnTab();
      break;
    default:
      return Handled::noop;
  }
  // Without a trigger sentenceEnd still runs: it flushes the composition before the rejected key
  // goes on, so Enter lands after the text.
  return sentenceEnd(client, trigger) ? Handled::accepted : Handled::rejected;
}

bool SpellingHooks::usable(const Settings& s) const {
  return context_.spellChecker->resolve(s.spellEngine()).has_value();
}

// The settings are read anew for each correction. The limit starts at 3 seconds and becomes 6 when
// the resolved engine is a cloud one, so an automatic setting that resolves to a cloud engine also
// gets 6.
SpellingHooks::CorrectionParameters SpellingHooks::correctionParameters() const {
  const Settings s(context_.defaults);
  CorrectionParameters p{s.spellEngine(), s.spellModels(),
                         session_.buffer.session().userLexicon().words(), 3};
  // What was chosen from the Hanja list stays as chosen, as the user's own words do.
  for (const auto& word : session_.chosenHanja) p.protectedWords.push_back(word);
  if (auto resolved = context_.spellChecker->resolve(p.engine); resolved && cloud(*resolved)) {
    p.timeout = 6;
  }
  return p;
}

bool SpellingHooks::sentenceEnd(platform::InputClient& client, bool trigger) {
  SentenceBuffer& buffer = session_.buffer;
  // With a correction already shown, the same key means acceptance: the buffer is flushed and the
  // key goes on to the application. A declined correction takes this path too, so the sentence is
  // not sent again.
  if (!trigger || buffer.beforeCorrection() || buffer.correctionDeclined()) {
    session_.flushAll(client);
    return false;
  }
  const std::string sentence = buffer.sentenceForCorrection();
  if (sentence.empty()) return false;

  const CorrectionParameters p = correctionParameters();
  const SpellOutcome outcome = context_.spellChecker->correctBlocking(
      sentence, p.engine, p.models, p.protectedWords, p.timeout);
  if (outcome.note) {
    context_.log.write("Sorim 맞춤법: " +
                       loggableNote(context_, *outcome.note, sentence, p.protectedWords));
  }
  if (outcome.problem) showProblem(*outcome.problem, client);
  record(context_, outcome, p.engine, sentence);

  // The order of the tests matters: showCorrection hands the corrected text to the buffer before
  // the setting is read, so with immediate sending the flushAll below inserts the corrected
  // sentence. An unchanged outcome skips showCorrection and the sentence goes out as typed.
  if (outcome.changed && buffer.showCorrection(outcome.text) &&
      !Settings(context_.defaults).spellSendImmediately()) {
    session_.updateMarked(client);
    return true;
  }
  session_.flushAll(client);
  return false;
}

void SpellingHooks::startChunkCorrection(const std::shared_ptr<platform::InputClient>& client) {
  const auto chunk = session_.buffer.startChunk(Settings(context_.defaults).spellChunkWords());
  if (!chunk) return;
  const CorrectionParameters p = correctionParameters();

  // Copied out because the callbacks may run after this object is gone: recording goes through the
  // context pointer, while members are used only once the owner is locked. The context must
  // therefore outlive the requests.
  ControllerContext* context = &context_;
  const SpellEngine engine = p.engine;
  const auto request = context_.spellChecker->correct(
      chunk->text, p.engine, p.models, p.protectedWords,
      [this, owner = session_.owner, client, context, engine, chunk = *chunk,
       words = p.protectedWords](SpellOutcome outcome) {
        if (outcome.note) {
          context->log.write("Sorim 맞춤법(입력 중): " +
                             loggableNote(*context, *outcome.note, chunk.text, words));
        }
        context->main.async([this, owner, client, context, engine, chunk,
                             outcome = std::move(outcome)] {
          // The failure is recorded even when the controller is gone.
          const auto alive = owner.lock();
          if (alive && outcome.problem) showProblem(*outcome.problem, *client);
          record(*context, outcome, engine, chunk.text);
          if (alive) applyChunk(chunk.id, outcome.text, *client);
        });
      });
  // Given up on at the deadline: the request ends too, freeing its pool thread.
  context_.main.asyncAfter(p.timeout,
                           [request, late = session_.whileAlive([this, client, id = chunk->id] {
                              applyChunk(id, std::nullopt, *client);
                            })] {
                             // The request is cancelled whether or not the controller still
                             // exists, whereas late is tied to the session's life. Its nullopt
                             // ends the chunk without a corrected text.
                             request->cancel();
                             late();
                           });
}

// Can run twice for one chunk, as the deadline timer is not cancelled when an answer arrives; the
// id tells finishChunk which chunk is meant, and an empty result leaves the client untouched.
// Finished text is inserted before updateMarked, so that what remains is marked after it.
void SpellingHooks::applyChunk(int id, const std::optional<std::string>& text,
                               platform::InputClient& client) {
  const auto finished = session_.buffer.finishChunk(id, text);
  if (!finished) return;
  if (!finished->empty()) session_.insertAtMarkedText(client, *finished);
  session_.updateMarked(client);
}

void SpellingHooks::showProblem(const std::string& message, platform::InputClient& client) {
  const double now = context_.main.now();
  // Only the same message in a row is held back: shown at 100 s, it is skipped at 159 s and shown
  // again at 160 s, while a different message appears at once. A skipped one does not restart the
  // minute.
  if (message == lastProblem_.text && now - lastProblem_.at < kProblemRepeatSeconds) return;
  lastProblem_ = {message, now};
  context_.hud.show("맞춤법 교정 못 함 · " + message, client, kProblemSeconds);
}
void SpellingHooks::record(ControllerContext& context, const SpellOutcome& outcome,
                               SpellEngine engine, const std::string& original) {
  if (!context.errors) return;
  // An outcome without an engine is filed under what the setting resolves to now, or under the
  // setting itself when nothing resolves; the model then stays "-".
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
  // A declined result replaces outcome.problem in the log entry, so the log tells why the answer
  // was dropped. These texts are not passed to showProblem.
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

std::string SpellingHooks::engineSummary() const {
  const Settings s(context_.defaults);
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
    // A missing model takes precedence over the model in use: with automatic, model m at place p
    // reads "자동 → m 모델 없음 · p" instead of "자동 → m · p".
    if (!missing.empty()) return prefix + missing + " 모델 없음 · " + place;
    return prefix + (id.empty() ? std::string() : id + " · ") + place;
  }
  // Dereferenced without a check: this relies on resolve giving either onDevice, handled above, or
  // a cloud engine.
  const CloudProvider provider = *cloud(*resolved);
  const std::string id = s.spellModel(provider);
  std::string label = id;
  for (const auto& row : models(provider)) {
    if (row.id == id) label = row.label;
  }
  std::string summary = prefix + label;
  // Known from the background asking: the menu never waits for the keychain.
  if (context_.apiKeys && context_.apiKeys->knownUnreadable(provider)) summary += " · 키 다시 입력 필요";
  return summary;
}

bool SpellingHooks::showsSetupHint() const {
  const Settings s(context_.defaults);
  return !s.spellSetupHintSeen() && !usable(s);
}

void SpellingHooks::refreshEngineAnswers(std::function<void()> changed) {
  platform::MainQueue* main = &context_.main;
  // An answer only queues the callback, so changed runs on the main queue wherever the answer
  // arrived.
  const auto arrived = [main, changed = session_.whileAlive(std::move(changed))] {
    main->async(changed);
  };
  // Whether the local model server is up is asked in the background; the answer serves the
  // next sentences. A cloud engine chosen by name never needs it.
  if (const SpellEngine engine = Settings(context_.defaults).spellEngine();
      engine == SpellEngine::automatic || engine == SpellEngine::onDevice) {
    context_.spellChecker->refreshLocal(arrived);
  }
  // Whether each provider has a key is remembered for the key path; another program may have
  // added or removed one since it was last asked.
  context_.spellChecker->refreshKeys(context_.main.now(), kKeyPresenceSeconds,
                                     [arrived](bool differs) {
                                       if (differs) arrived();
                                     });
}

}  // namespace sorim
