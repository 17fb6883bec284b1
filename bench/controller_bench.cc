// One key press through the input controller as a front end delivers it: the buffer, the display
// and the marked text sent to a client that keeps a document.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/input/input_controller.h"
#include "app/input/mode_hud.h"
#include "bench/no_view.h"
#include "engine/langid/engine.h"
#include "platform/keychain.h"

namespace {

using sorim::platform::KeyEvent;
using sorim::platform::EventType;
using sorim::platform::KeyCode;
using sorim::platform::Modifiers;

// Stores what the controller sends and ignores the ranges; its queries return fixed or empty
// values, so the client adds little to the measured time.
class BenchClient : public sorim::platform::InputClient {
 public:
  std::optional<std::string> bundleIdentifier() override { return "org.example.bench"; }
  void setMarkedText(const std::string& text, sorim::platform::TextRange,
                     sorim::platform::TextRange) override {
    marked = text;
  }
  void insertText(const std::string& text, sorim::platform::TextRange) override {
    document += text;
    // Keeps the text from growing over many iterations, which would make later passes costlier
    // than early ones.
    if (document.size() > 4096) document.clear();
  }
  sorim::platform::TextRange selectedRange() override { return {}; }
  std::optional<std::string> textInRange(sorim::platform::TextRange) override { return {}; }
  sorim::platform::Rect caretLineRect() override { return {}; }

  std::string marked;
  std::string document;
};

// A sentence of mixed words, typed key by key, then Return. Correction is on (the default), so
// finished words stay marked until Return, as they do for a user.
void BM_ControllerKeyPress(benchmark::State& state) {
  sorim::platform::ManualMainQueue main;
  sorim::platform::MemoryDefaultsStore defaults;
  defaults.set("spell.onEnter", false);
  sorim::platform::CapturingLog log;
  sorim::platform::ThreadPool pool(1);
  auto keys = std::make_shared<sorim::APIKeys>(std::make_shared<sorim::platform::MemoryKeychain>(),
                                               [](const char*) { return std::nullopt; });
  sorim::bench::NoView view;
  sorim::ModeHUD hud(main, view);
  sorim::ControllerContext context{
      main, defaults, log, sorim::Engine::classifier(),
      std::make_shared<sorim::SpellChecker>(keys, std::make_shared<sorim::platform::CurlHttpClient>(),
                                            pool),
      keys, hud, std::filesystem::temp_directory_path() / "sorim-bench-user-words.txt"};
  auto controller = sorim::SorimInputController::create(context);
  auto client = std::make_shared<BenchClient>();
  controller->activateServer(client);

  const std::string sentence = "dkssudgktpdy APIfmf rhkswlqkdtjd hello dlfjgrpgoqhk ";
  std::vector<KeyEvent> events;
  for (char c : sentence) {
    events.push_back(c == ' ' ? KeyEvent{EventType::keyDown, KeyCode::space, Modifiers::none, " "}
                              : KeyEvent{EventType::keyDown, KeyCode::other,
                                         (c >= 'A' && c <= 'Z') ? Modifiers::shift : Modifiers::none,
                                         std::string(1, c)});
  }
  events.push_back({EventType::keyDown, KeyCode::returnKey, Modifiers::none, "\r"});

  int64_t presses = 0;
  for (auto _ : state) {
    for (const auto& event : events) benchmark::DoNotOptimize(controller->handle(event, client));
    presses += static_cast<int64_t>(events.size());
  }
  state.SetItemsProcessed(presses);
  state.SetLabel("per key press: items/s");
}
BENCHMARK(BM_ControllerKeyPress)->Unit(benchmark::kMicrosecond);

}  // namespace
