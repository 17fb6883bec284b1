// The local model server's costs: what the main thread pays to resolve the engine (the cached
// probe answer and the settings read behind it), and one probe of a server on loopback.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "app/settings.h"
#include "platform/keychain.h"
#include "spell/spell_checker.h"
#include "tests/spell/fake_model_server.h"

namespace {

using namespace sorim;

std::shared_ptr<platform::HttpClient> loopbackClient() {
  return std::make_shared<platform::CurlHttpClient>(
      platform::CurlHttpClient::Schemes::httpAndHttps);
}

// resolve(auto) on the main thread with the server known to be up: the settings are read from
// a real defaults file (a stat while it is unchanged).
void BM_ResolveAutomaticWithTheLocalServerUp(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("sorim-local-bench-" + std::to_string(::getpid()));
  platform::CapturingLog log;
  platform::FileDefaultsStore defaults(folder / "defaults.json", log);
  testing::FakeModelServer server;
  defaults.set(Settings::kSpellLocalUrl, server.url());
  auto local = LocalCorrector::create(loopbackClient(), [&defaults] {
    const Settings settings(defaults);
    return LocalServerChoice{settings.spellLocalUrl(), settings.spellLocalModel()};
  });
  local->probe();
  auto keys = std::make_shared<APIKeys>(std::make_shared<platform::MemoryKeychain>(),
                                        [](const char*) { return std::nullopt; });
  platform::ThreadPool pool(1);
  const SpellChecker checker(keys, loopbackClient(), pool, {}, local);
  if (checker.resolve(SpellEngine::automatic) != SpellEngine::onDevice) {
    state.SkipWithError("the local server is not up");
  }
  for (auto _ : state) benchmark::DoNotOptimize(checker.resolve(SpellEngine::automatic));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ResolveAutomaticWithTheLocalServerUp);

// One probe (GET …/models) of a server on loopback, as the background refresh makes it.
void BM_ProbeOnLoopback(benchmark::State& state) {
  testing::FakeModelServer server;
  auto local = LocalCorrector::create(
      loopbackClient(), [url = server.url()] { return LocalServerChoice{url, ""}; });
  for (auto _ : state) benchmark::DoNotOptimize(local->probe());
}
// The test server keeps a thread per connection until it stops: a bounded number of rounds.
BENCHMARK(BM_ProbeOnLoopback)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
