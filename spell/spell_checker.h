// The single entry point of spelling correction: picks the engine that can run, runs it, passes
// the answer through the guard and the user's protected words, and always ends in a
// SpellOutcome that keeps the user's text on any failure.
// Example: checker.correctBlocking("안녕하세여", SpellEngine::automatic, {}, {}, 6).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "spell/blocking_wait.h"
#include "spell/cloud_corrector.h"
#include "spell/local_corrector.h"
#include "spell/spell_error.h"

namespace sorim {

class SpellChecker {
 public:
  using Models = std::map<CloudProvider, std::string>;
  using Words = std::vector<std::string>;

  // The pool runs the corrections and the local server's probes; it must outlive the checker.
  // The keys, the HTTP client and the local corrector are shared with the tasks, so a late
  // answer never touches freed memory. Without a local corrector the on-device engine is never
  // available. `wait` is how correctBlocking waits for its task; without one it waits in real
  // time.
  SpellChecker(std::shared_ptr<APIKeys> keys, std::shared_ptr<platform::HttpClient> http,
               platform::ThreadPool& pool, CloudEndpoints endpoints = {},
               std::shared_ptr<LocalCorrector> local = nullptr,
               std::shared_ptr<BlockingWait> wait = nullptr);

  // The on-device engine's corrector (a model server on this machine), or null.
  const std::shared_ptr<LocalCorrector>& local() const { return shared_->local; }
  // Asks the local server again in the background (on activation); resolve() uses the answer
  // once it is in, and done (may be empty) then runs on a pool thread. Does nothing without a
  // local corrector.
  void refreshLocal(std::function<void()> done = nullptr) const;
  // Asks the keychain again in the background whether each provider has a key, when that was
  // last asked at least maxAge seconds before `now` (APIKeys::refreshRemembered); done runs on a
  // pool thread with whether an answer changed. Returns whether it asked.
  bool refreshKeys(double now, double maxAge, std::function<void(bool changed)> done = nullptr) const;

  // The engine that will run for the request, or none. Reads no key (only whether one exists).
  std::optional<SpellEngine> resolve(SpellEngine engine) const;

  // Corrects on the calling thread.
  SpellOutcome correctNow(const std::string& text, SpellEngine engine, const Models& models,
                          const Words& protectedWords) const;
  // Corrects on the pool and hands the outcome to done on a pool thread. Cancelling what it
  // returns, when the caller stops waiting, ends the request at once (done then gets the user's
  // text) and keeps its server from being asked until it answers a probe.
  std::shared_ptr<platform::HttpCancellation> correct(std::string text, SpellEngine engine,
                                                      Models models, Words protectedWords,
                                                      std::function<void(SpellOutcome)> done) const;
  // Waits at most timeout seconds, everything included (resolving the engine too); after that
  // the user's text comes back with "시간 초과", the engine the task had resolved (none when it
  // had not got that far); the request is cancelled, and its server is not asked again until it
  // answers a probe in the background (meanwhile requests end at once with "서버가 응답하지 않아
  // 건너뜀").
  // "자동" waits (within the deadline) for the first probe of the local server before it
  // chooses a cloud provider, so a sentence typed at once never goes to the cloud by accident.
  // Why answers are thrown away is told once per kind (the outcome's problem); later
  // rejections of the kind carry only the note.
  SpellOutcome correctBlocking(const std::string& text, SpellEngine engine, const Models& models,
                               const Words& protectedWords, double timeoutSeconds) const;

  // Whether the engine's server let a request run out of time and has not answered a probe
  // since.
  bool isSilent(SpellEngine engine) const;

 private:
  // Which servers stopped answering, and which rejections the user has been told of.
  struct Health {
    std::mutex mutex;
    std::set<SpellEngine> silent;  // not asked until a probe answers
    std::set<SpellEngine> asking;  // a probe is under way
    std::set<Declined> told;
  };
  struct Shared {
    std::shared_ptr<APIKeys> keys;
    CloudCorrector cloud;
    std::shared_ptr<LocalCorrector> local;
    platform::ThreadPool* pool;
    std::shared_ptr<Health> health;
  };
  static std::optional<SpellEngine> resolve(const Shared& shared, SpellEngine engine);
  // Probes a silent engine's server on the pool, unless a probe is under way; an answer ends
  // its silence.
  static void askWhetherItAnswers(const std::shared_ptr<const Shared>& shared, SpellEngine engine);
  // The problem the first time this kind of rejection happens, none afterwards.
  static std::optional<std::string> tellOnce(const Shared& shared, Declined declined,
                                             std::string problem);
  using ResolvedHook = std::function<void(std::optional<SpellEngine>)>;
  // Corrects; onResolved, when given, learns the resolved engine as soon as it is known.
  static SpellOutcome run(const std::shared_ptr<const Shared>& shared, const std::string& text,
                          SpellEngine engine, const Models& models, const Words& protectedWords,
                          const std::shared_ptr<platform::HttpCancellation>& cancellation,
                          const ResolvedHook& onResolved = nullptr);

  std::shared_ptr<const Shared> shared_;
  platform::ThreadPool& pool_;
  std::shared_ptr<BlockingWait> wait_;
};

}  // namespace sorim
