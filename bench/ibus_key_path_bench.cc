// The IBus engine's key path, as IBus delivers a key: translation, the input controller with the
// file-backed settings, and the engine's decisions after it. The keychain is a stand-in that
// counts its calls: the counter "keychain calls per key" must stay 0; "settings file checks per
// key" counts the stats of the settings file (at most 1).
#include <benchmark/benchmark.h>
#include <ibus.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/input/input_controller.h"
#include "app/input/mode_hud.h"
#include "bench/no_view.h"
#include "engine/langid/engine.h"
#include "hosts/ibus/ibus_input_client.h"
#include "hosts/ibus/key_path.h"
#include "platform/defaults_store.h"
#include "platform/http_client.h"
#include "platform/keychain.h"
#include "tests/platform/counting_defaults.h"

namespace {

class CountingKeychain : public sorim::platform::MemoryKeychain {
 public:
  sorim::platform::KeychainStatus add(const std::string& service, const std::string& account,
                                      const std::string& label,
                                      const std::string& secret) override {
    ++calls;
    return MemoryKeychain::add(service, account, label, secret);
  }
  sorim::platform::KeychainStatus remove(const sorim::platform::KeychainQuery& query) override {
    ++calls;
    return MemoryKeychain::remove(query);
  }
  sorim::platform::KeychainRead find(const sorim::platform::KeychainQuery& query) override {
    ++calls;
    return MemoryKeychain::find(query);
  }
  sorim::platform::KeychainRead read(const sorim::platform::KeychainQuery& query,
                                     bool allowUI) override {
    ++calls;
    return MemoryKeychain::read(query, allowUI);
  }
  std::atomic<int64_t> calls = 0;
};

// A sentence typed key by key (press and release, as IBus sends them), then Return. The Claude
// key is in the keychain, so correction is on and the sentence stays marked until Return.
void BM_IBusKeyPath(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("sorim-bench-ibus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  sorim::platform::ManualMainQueue main;
  sorim::platform::CapturingLog log;
  sorim::testing::CountingDefaults defaults(folder / "defaults.json", log);
  defaults.set("spell.onEnter", false);
  sorim::platform::ThreadPool pool(1);
  auto keychain = std::make_shared<CountingKeychain>();
  auto keys = std::make_shared<sorim::APIKeys>(keychain, [](const char*) { return std::nullopt; });
  keys->saveKey(sorim::CloudProvider::claude, "sk-ant-bench");
  sorim::bench::NoView view;
  sorim::ModeHUD hud(main, view);
  sorim::ControllerContext context{
      main, defaults, log, sorim::Engine::classifier(),
      std::make_shared<sorim::SpellChecker>(keys, std::make_shared<sorim::platform::CurlHttpClient>(),
                                            pool),
      keys, hud, folder / "user-words.txt"};
  auto controller = sorim::SorimInputController::create(context);
  // A client whose engine is gone: the controller's calls reach it and stop there.
  auto client = std::make_shared<sorim::ibus::IBusInputClient>(nullptr, nullptr);
  controller->activateServer(client);
  (void)controller->menu();  // focus-in builds the menu
  // Activation asks the keychain again in the background, off the key path: let it finish
  // before the keys are counted (the pool has one thread).
  std::promise<void> asked;
  pool.submit([&asked] { asked.set_value(); });
  asked.get_future().wait();

  std::vector<uint32_t> keysyms;
  for (char c : std::string("dkssudgktpdy APIfmf rhkswlqkdtjd hello dlfjgrpgoqhk ")) {
    keysyms.push_back(c == ' ' ? IBUS_KEY_space : static_cast<uint32_t>(c));
  }
  keysyms.push_back(IBUS_KEY_Return);

  const int64_t callsBefore = keychain->calls;
  const int64_t checksBefore = defaults.checks;
  int64_t presses = 0;
  for (auto _ : state) {
    for (uint32_t keysym : keysyms) {
      const uint32_t shift = (keysym >= 'A' && keysym <= 'Z') ? IBUS_SHIFT_MASK : 0;
      benchmark::DoNotOptimize(sorim::ibus::runKeyPath(*controller, client, keysym, shift));
      benchmark::DoNotOptimize(
          sorim::ibus::runKeyPath(*controller, client, keysym, shift | IBUS_RELEASE_MASK));
    }
    presses += static_cast<int64_t>(keysyms.size());
  }
  state.SetItemsProcessed(presses);
  state.counters["keychain calls per key"] =
      static_cast<double>(keychain->calls - callsBefore) / static_cast<double>(presses);
  state.counters["settings file checks per key"] =
      static_cast<double>(defaults.checks - checksBefore) / static_cast<double>(presses);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_IBusKeyPath)->Unit(benchmark::kMicrosecond);

}  // namespace
