// A keystroke through the sentence buffer as the input controller runs it: type, then display.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/hangul/hangul_composer.h"
#include "engine/langid/engine.h"
#include "engine/typing/sentence_buffer.h"
#include "engine/typing/user_lexicon.h"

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

// A user dictionary file of that many distinct words (half Korean, half English), parsed: the
// time per word should not grow with the file.
void BM_UserDictionaryParse(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  std::string text(sorim::UserLexicon::kHeader);
  text += '\n';
  for (size_t i = 0; i < count; ++i) {
    // Distinct key strings: the number in base 20 spelled with keys of 2-set jamo.
    static const char kKeys[] = "rsefaqtdwczxvgkjhuyn";
    std::string keys = "dk";
    for (size_t n = i; n > 0; n /= 20) keys += kKeys[n % 20];
    if (i % 2 == 0) {
      text += "en" + keys;
    } else {
      text += sorim::HangulComposer(keys).text();
    }
    text += '\n';
  }
  size_t words = 0;
  for (auto _ : state) {
    const auto lexicon = sorim::UserLexicon::fromText(text);
    words = lexicon.words().size();
    benchmark::DoNotOptimize(words);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.SetLabel(std::to_string(words) + " words kept");
}
BENCHMARK(BM_UserDictionaryParse)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One line of that many letters without a space, typed as the engine tool types it: the time
// per key should not grow with the line.
void BM_TypeOneLongLine(benchmark::State& state) {
  static const std::string word = "dkssudhelloworldgksrnrdj";
  const auto length = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    sorim::SentenceBuffer buffer(
        sorim::TypingSession(sorim::Engine::classifier(), sorim::Intent::korean));
    for (size_t i = 0; i < length; ++i) {
      buffer.type(static_cast<unsigned char>(word[i % word.size()]));
      benchmark::DoNotOptimize(buffer.takeCommitted());
    }
    benchmark::DoNotOptimize(buffer.takeAll());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_TypeOneLongLine)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
