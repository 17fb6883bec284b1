#include "spell/spell_checker.h"

#include <condition_variable>
#include <mutex>

#include "platform/bounded_json.h"
#include "spell/spell_guard.h"
#include "text/utf8.h"

namespace sorim {
namespace {

constexpr double kCloudRequestTimeout = 10;
// The local server's request ends after this too; the caller stops waiting long before (the
// blocking deadline of the on-device engine is shorter), and the late answer is dropped.
constexpr double kLocalRequestTimeout = 10;
// How long a probe of a cloud provider that stopped answering may take.
constexpr double kCloudProbeTimeout = 5;

// The result of one blocking request, shared between the caller and the task it started. The
// task writes under the mutex: the engine it resolved, then the outcome before signalling.
struct OutcomeBox {
  std::mutex mutex;
  std::condition_variable ready;
  bool resolved = false;
  std::optional<SpellEngine> engine;
  std::optional<SpellOutcome> outcome;
};

SpellOutcome unchanged(const std::string& text, std::optional<SpellEngine> engine,
                       std::optional<std::string> note, std::optional<std::string> problem,
                       Declined declined = Declined::none) {
  return SpellOutcome{text, false, engine, std::move(note), std::move(problem), declined};
}

}  // namespace

SpellChecker::SpellChecker(std::shared_ptr<APIKeys> keys, std::shared_ptr<platform::HttpClient> http,
                           platform::ThreadPool& pool, CloudEndpoints endpoints,
                           std::shared_ptr<LocalCorrector> local,
                           std::shared_ptr<BlockingWait> wait)
    : shared_(std::make_shared<Shared>(
          Shared{keys, CloudCorrector(keys, std::move(http), std::move(endpoints)),
                 std::move(local), &pool, std::make_shared<Health>()})),
      pool_(pool),
      wait_(wait ? std::move(wait) : std::make_shared<RealTimeWait>()) {}

void SpellChecker::refreshLocal(std::function<void()> done) const {
  if (!shared_->local) return;
  // An answer also ends the silence of a server that timed out before.
  shared_->local->refresh(pool_, [health = shared_->health,
                                  done = std::move(done)](const LocalServerStatus& status) {
    if (status.state == LocalServerStatus::State::connected ||
        status.state == LocalServerStatus::State::noModel) {
      std::lock_guard lock(health->mutex);
      health->silent.erase(SpellEngine::onDevice);
    }
    if (done) done();
  });
}

bool SpellChecker::refreshKeys(double now, double maxAge,
                               std::function<void(bool changed)> done) const {
  return shared_->keys->refreshRemembered(pool_, now, maxAge, std::move(done));
}

std::optional<SpellEngine> SpellChecker::resolve(const Shared& shared, SpellEngine engine) {
  const auto localAvailable = [&] { return shared.local && shared.local->isAvailable(); };
  switch (engine) {
    case SpellEngine::onDevice:
      return localAvailable() ? std::optional(SpellEngine::onDevice) : std::nullopt;
    case SpellEngine::claude:
    case SpellEngine::openai:
    case SpellEngine::gemini:
      return shared.keys->isConfiguredRemembered(*cloud(engine)) ? std::optional(engine)
                                                                  : std::nullopt;
    case SpellEngine::automatic:
      if (localAvailable()) return SpellEngine::onDevice;
      for (SpellEngine candidate : {SpellEngine::claude, SpellEngine::openai, SpellEngine::gemini})
        if (shared.keys->isConfiguredRemembered(*cloud(candidate))) return candidate;
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<SpellEngine> SpellChecker::resolve(SpellEngine engine) const {
  return resolve(*shared_, engine);
}

bool SpellChecker::isSilent(SpellEngine engine) const {
  std::lock_guard lock(shared_->health->mutex);
  return shared_->health->silent.contains(engine);
}

void SpellChecker::askWhetherItAnswers(const std::shared_ptr<const Shared>& shared,
                                       SpellEngine engine) {
  Health& health = *shared->health;
  {
    std::lock_guard lock(health.mutex);
    if (!health.silent.contains(engine) || health.asking.contains(engine)) return;
    health.asking.insert(engine);
  }
  shared->pool->submit([shared, engine] {
    bool answered = false;
    if (const auto provider = cloud(engine)) {
      answered = shared->cloud.answers(*provider, kCloudProbeTimeout);
    } else if (shared->local) {
      const auto state = shared->local->probe().state;
      answered = state == LocalServerStatus::State::connected ||
                 state == LocalServerStatus::State::noModel;
    }
    std::lock_guard lock(shared->health->mutex);
    shared->health->asking.erase(engine);
    if (answered) shared->health->silent.erase(engine);
  });
}

std::optional<std::string> SpellChecker::tellOnce(const Shared& shared, Declined declined,
                                                  std::string problem) {
  std::lock_guard lock(shared.health->mutex);
  if (!shared.health->told.insert(declined).second) return std::nullopt;
  return problem;
}

SpellOutcome SpellChecker::run(const std::shared_ptr<const Shared>& sharedPointer,
                               const std::string& text, SpellEngine engine, const Models& models,
                               const Words& protectedWords,
                               const std::shared_ptr<platform::HttpCancellation>& cancellation,
                               const ResolvedHook& onResolved) {
  const Shared& shared = *sharedPointer;
  if (!SpellGuard::needsCorrection(text)) return unchanged(text, std::nullopt, "한글 없음", {});

  // "자동" never sends a sentence to the cloud only because the local server has not been asked
  // yet: it waits for that first answer (the probe is short).
  if (engine == SpellEngine::automatic && shared.local) shared.local->awaitFirstProbe();
  const auto resolved = resolve(shared, engine);
  if (onResolved) onResolved(resolved);
  if (!resolved) {
    const auto provider = cloud(engine);
    return unchanged(text, std::nullopt, "쓸 수 있는 엔진 없음",
                     provider ? std::string(name(*provider)) + " API 키 없음"
                              : std::string("쓸 수 있는 교정 AI 없음"));
  }
  // A server that let a request run out of time is not asked again until it answers a probe,
  // so a hung server costs one wait, not one per sentence.
  bool silent = false;
  {
    std::lock_guard lock(shared.health->mutex);
    silent = shared.health->silent.contains(*resolved);
  }
  if (silent) {
    askWhetherItAnswers(sharedPointer, *resolved);
    return unchanged(text, resolved, "응답하지 않던 서버: 다시 응답할 때까지 묻지 않음",
                     "서버가 응답하지 않아 건너뜀");
  }

  EngineResult result;
  const auto provider = cloud(*resolved);
  if (provider) {
    auto chosen = models.find(*provider);
    const std::string modelId =
        model(*provider, chosen == models.end() ? std::nullopt
                                                : std::optional<std::string_view>(chosen->second));
    result = shared.cloud.correct(*provider, text, modelId, kCloudRequestTimeout, cancellation);
  } else if (shared.local) {
    result = shared.local->correct(text, kLocalRequestTimeout, cancellation);
  } else {
    result = SpellError::unavailable("이 컴퓨터의 모델을 쓸 수 없습니다");
  }

  if (const auto* error = std::get_if<SpellError>(&result)) {
    std::string problem;
    switch (error->kind) {
      case SpellError::Kind::api:
        problem = "교정 AI 오류";
        break;
      case SpellError::Kind::unavailable:
        problem = provider ? std::string(name(*provider)) + " API 키를 읽지 못함"
                           : std::string("로컬 모델 서버를 쓸 수 없음");
        break;
      case SpellError::Kind::decoding:
        problem = "교정 AI가 알 수 없는 응답을 보냄";
        break;
      case SpellError::Kind::noModel:
        problem = "고른 모델이 서버에 없음";
        break;
      case SpellError::Kind::network:
        problem = std::string(provider ? "네트워크 오류 · " : "로컬 모델 서버 연결 오류 · ") +
                  std::string(platform::transportProblem(error->transport));
        break;
    }
    // Out of time, or given up by whoever waited for it: the server is asked again only once it
    // answers.
    if (error->kind == SpellError::Kind::network &&
        (error->transport == platform::TransportError::timedOut ||
         error->transport == platform::TransportError::cancelled)) {
      {
        std::lock_guard lock(shared.health->mutex);
        shared.health->silent.insert(*resolved);
      }
      askWhetherItAnswers(sharedPointer, *resolved);
    }
    return unchanged(text, resolved, error->message, problem);
  }

  // A reasoning model's thoughts before its answer are no part of it.
  const std::optional<std::string> answer =
      SpellGuard::withoutReasoning(std::get<std::string>(result));
  if (!answer) {
    return unchanged(text, resolved, "추론만 있고 답이 없어 버림", 
                     tellOnce(shared, Declined::onlyReasoning,
                              "답 대신 생각만 보내 버림 (추론 모델이면 다른 모델을 고르세요)"),
                     Declined::onlyReasoning);
  }
  const auto accepted = SpellGuard::accept(text, *answer);
  if (!accepted) {
    if (!SpellGuard::needsCorrection(*answer)) {
      return unchanged(text, resolved, "한국어가 아닌 답이라 버림",
                       tellOnce(shared, Declined::notKorean, "한국어가 아닌 답이라 버림"),
                       Declined::notKorean);
    }
    // The note reaches the log: sizes, never the text.
    return unchanged(text, resolved,
                     "원문과 너무 달라 버림 (답 " + std::to_string(answer->size()) + "바이트, 원문 " +
                         std::to_string(text.size()) + "바이트)",
                     tellOnce(shared, Declined::tooDifferent, "답이 원문과 너무 달라 버림"),
                     Declined::tooDifferent);
  }
  if (auto word = SpellGuard::removedProtectedWord(text, *accepted, protectedWords))
    return unchanged(text, resolved,
                     "사용자 사전 단어(" + std::to_string(word->size()) + "바이트)를 바꿔 버림",
                     tellOnce(shared, Declined::protectedWord, "답이 사용자 사전 단어를 바꿔 버림"),
                     Declined::protectedWord);
  if (const auto change = SpellGuard::changedMeaning(text, *accepted);
      change != SpellGuard::MeaningChange::none) {
    const char* what = change == SpellGuard::MeaningChange::negation ? "부정 표현"
                       : change == SpellGuard::MeaningChange::number ? "숫자"
                                                                     : "이름이나 낱말";
    return unchanged(text, resolved, std::string("뜻이 바뀌어 버림: ") + what,
                     tellOnce(shared, Declined::meaningChanged,
                              std::string("답이 뜻을 바꿔 버림 (") + what + ")"),
                     Declined::meaningChanged);
  }
  return SpellOutcome{*accepted, *accepted != text, resolved, std::nullopt, std::nullopt,
                      Declined::none};
}

SpellOutcome SpellChecker::correctNow(const std::string& text, SpellEngine engine,
                                      const Models& models, const Words& protectedWords) const {
  return run(shared_, text, engine, models, protectedWords, nullptr);
}

std::shared_ptr<platform::HttpCancellation> SpellChecker::correct(
    std::string text, SpellEngine engine, Models models, Words protectedWords,
    std::function<void(SpellOutcome)> done) const {
  auto cancellation = std::make_shared<platform::HttpCancellation>();
  pool_.submit([shared = shared_, text = std::move(text), engine, models = std::move(models),
                words = std::move(protectedWords), done = std::move(done), cancellation] {
    done(run(shared, text, engine, models, words, cancellation));
  });
  return cancellation;
}

SpellOutcome SpellChecker::correctBlocking(const std::string& text, SpellEngine engine,
                                           const Models& models, const Words& protectedWords,
                                           double timeoutSeconds) const {
  // One deadline for the whole operation, the engine's resolution included: the task resolves
  // the engine once (keychain look-ups may be slow) and the caller reuses what it found.
  auto box = std::make_shared<OutcomeBox>();
  auto cancellation = std::make_shared<platform::HttpCancellation>();
  pool_.submit([box, shared = shared_, text, engine, models, protectedWords, cancellation] {
    // Given up on before it started (the pool was busy): nobody reads its outcome.
    if (cancellation->isCancelled()) return;
    SpellOutcome outcome = run(shared, text, engine, models, protectedWords, cancellation,
                               [&](std::optional<SpellEngine> r) {
                                 std::lock_guard lock(box->mutex);
                                 box->resolved = true;
                                 box->engine = r;
                               });
    {
      std::lock_guard lock(box->mutex);
      box->outcome = std::move(outcome);
    }
    box->ready.notify_all();
  });
  std::optional<SpellEngine> resolved;
  {
    std::unique_lock lock(box->mutex);
    if (wait_->waitFor(lock, box->ready, timeoutSeconds,
                       [&] { return box->outcome.has_value(); })) {
      return std::move(*box->outcome);
    }
    // The engine the task resolved; none when even that did not finish in time.
    if (box->resolved) resolved = box->engine;
  }
  // The sentence gives up on its request: the request ends now, so it holds no pool thread
  // while the next sentences wait, and its server is asked again only once it answers.
  cancellation->cancel();
  return unchanged(text, resolved, "시간 초과", "응답이 늦어 건너뜀");
}

}  // namespace sorim
