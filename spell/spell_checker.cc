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
                 std::move(local)})),
      pool_(pool),
      wait_(wait ? std::move(wait) : std::make_shared<RealTimeWait>()) {}

void SpellChecker::refreshLocal(std::function<void()> done) const {
  if (!shared_->local) return;
  if (!done) {
    shared_->local->refresh(pool_);
    return;
  }
  shared_->local->refresh(pool_, [done = std::move(done)](const LocalServerStatus&) { done(); });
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

SpellOutcome SpellChecker::run(const Shared& shared, const std::string& text, SpellEngine engine,
                               const Models& models, const Words& protectedWords,
                               const ResolvedHook& onResolved) {
  if (!SpellGuard::needsCorrection(text)) return unchanged(text, std::nullopt, "한글 없음", {});

  const auto resolved = resolve(shared, engine);
  if (onResolved) onResolved(resolved);
  if (!resolved) {
    const auto provider = cloud(engine);
    return unchanged(text, std::nullopt, "쓸 수 있는 엔진 없음",
                     provider ? std::string(name(*provider)) + " API 키 없음"
                              : std::string("쓸 수 있는 교정 AI 없음"));
  }

  EngineResult result;
  const auto provider = cloud(*resolved);
  if (provider) {
    auto chosen = models.find(*provider);
    const std::string modelId =
        model(*provider, chosen == models.end() ? std::nullopt
                                                : std::optional<std::string_view>(chosen->second));
    result = shared.cloud.correct(*provider, text, modelId, kCloudRequestTimeout);
  } else if (shared.local) {
    result = shared.local->correct(text, kLocalRequestTimeout);
  } else {
    result = SpellError::unavailable("이 컴퓨터의 모델을 쓸 수 없습니다");
  }

  if (const auto* error = std::get_if<SpellError>(&result)) {
    std::string problem;
    if (error->kind == SpellError::Kind::api) {
      problem = "교정 AI 오류";
    } else if (error->kind == SpellError::Kind::unavailable && provider) {
      problem = std::string(name(*provider)) + " API 키를 읽지 못함";
    } else {
      problem = "네트워크 오류";
    }
    return unchanged(text, resolved, error->message, problem);
  }

  const std::string& answer = std::get<std::string>(result);
  const auto accepted = SpellGuard::accept(text, answer);
  if (!accepted) {
    // The note reaches the log: sizes, never the text.
    return unchanged(text, resolved,
                     "원문과 너무 달라 버림 (답 " + std::to_string(answer.size()) + "바이트, 원문 " +
                         std::to_string(text.size()) + "바이트)",
                     {}, Declined::tooDifferent);
  }
  if (auto word = SpellGuard::removedProtectedWord(text, *accepted, protectedWords))
    return unchanged(text, resolved,
                     "사용자 사전 단어(" + std::to_string(word->size()) + "바이트)를 바꿔 버림", {},
                     Declined::protectedWord);
  return SpellOutcome{*accepted, *accepted != text, resolved, std::nullopt, std::nullopt,
                      Declined::none};
}

SpellOutcome SpellChecker::correctNow(const std::string& text, SpellEngine engine,
                                      const Models& models, const Words& protectedWords) const {
  return run(*shared_, text, engine, models, protectedWords);
}

void SpellChecker::correct(std::string text, SpellEngine engine, Models models,
                           Words protectedWords, std::function<void(SpellOutcome)> done) const {
  pool_.submit([shared = shared_, text = std::move(text), engine, models = std::move(models),
                words = std::move(protectedWords), done = std::move(done)] {
    done(run(*shared, text, engine, models, words));
  });
}

SpellOutcome SpellChecker::correctBlocking(const std::string& text, SpellEngine engine,
                                           const Models& models, const Words& protectedWords,
                                           double timeoutSeconds) const {
  // One deadline for the whole operation, the engine's resolution included: the task resolves
  // the engine once (keychain look-ups may be slow) and the caller reuses what it found.
  auto box = std::make_shared<OutcomeBox>();
  pool_.submit([box, shared = shared_, text, engine, models, protectedWords] {
    SpellOutcome outcome =
        run(*shared, text, engine, models, protectedWords, [&](std::optional<SpellEngine> r) {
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
  // The task runs on to its own end; its outcome lands in the box and is dropped with it.
  return unchanged(text, resolved, "시간 초과", "응답이 늦어 건너뜀");
}

}  // namespace sorim
