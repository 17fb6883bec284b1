// A keystroke through the sentence buffer as the input controller runs it: type, then display.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/langid/engine.h"
#include "engine/typing/sentence_buffer.h"

namespace {

void BM_KeystrokeTypeAndDisplay(benchmark::State& state) {
  static const std::vector<std::string> words = {
      "dkssudgktpdy", "computerized", "APIfmfghcnf", "rhkswlqkdtjd", "dlfjgrpgoqhk", "helloworldab"};
  const size_t length = static_cast<size_t>(state.range(0));
  const sorim::SentenceBuffer fresh(sorim::TypingSession(sorim::Engine::classifier(), sorim::Intent::korean));
  int64_t keys = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sorim::SentenceBuffer buffer = fresh;
    state.ResumeTiming();
    for (const auto& word : words) {
      // Time the last key of the word at this length: everything before it is set-up.
      for (size_t i = 0; i < length; ++i) {
        buffer.type(static_cast<unsigned char>(word[i]));
        benchmark::DoNotOptimize(buffer.display());
      }
      keys += static_cast<int64_t>(length);
      buffer.takeAll();
    }
  }
  state.SetItemsProcessed(keys);
  state.SetLabel("words of " + std::to_string(length) + " keys");
}
BENCHMARK(BM_KeystrokeTypeAndDisplay)->Arg(2)->Arg(4)->Arg(8)->Arg(12);

// The last key of an unspaced run of 12, 24 and 40 keys (casual Korean often runs words
// together): the cost of a key should not grow with the length of the run.
void BM_LastKeyOfUnspacedRun(benchmark::State& state) {
  static const std::string run = "rkdlswkfmfqhftndlTdjwuTwlaksrhfwjsqksqnsdkssudgktpdy";
  const size_t length = static_cast<size_t>(state.range(0));
  sorim::TypingSession fresh(sorim::Engine::classifier(), sorim::Intent::korean);
  for (size_t i = 0; i + 1 < length; ++i) fresh.type(static_cast<unsigned char>(run[i]));
  for (auto _ : state) {
    state.PauseTiming();
    sorim::TypingSession session = fresh;
    state.ResumeTiming();
    benchmark::DoNotOptimize(session.type(static_cast<unsigned char>(run[length - 1])));
  }
  state.SetLabel("key " + std::to_string(length));
}
BENCHMARK(BM_LastKeyOfUnspacedRun)->Arg(12)->Arg(24)->Arg(40);

}  // namespace
