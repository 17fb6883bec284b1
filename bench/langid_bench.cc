// Model loading and scoring: building the process classifier from the real lists, and logProb of
// 4-, 8- and 12-key strings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/langid/engine.h"

namespace {

const sorim::IntentClassifier& classifier() { return sorim::Engine::classifier(); }

void BM_LoadClassifier(benchmark::State& state) {
  const auto resources = sorim::Engine::resourcesDirectory();
  for (auto _ : state) {
    auto loaded = sorim::Engine::loadClassifier(resources);
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadClassifier)->Unit(benchmark::kMillisecond);

// Start-up as the program does it: map the compiled model (or build from the lists without one).
void BM_OpenClassifier(benchmark::State& state) {
  const auto resources = sorim::Engine::resourcesDirectory();
  std::string problem;
  for (auto _ : state) {
    auto opened = sorim::Engine::openClassifier(resources, problem);
    benchmark::DoNotOptimize(opened);
  }
  state.SetLabel(problem.empty() ? "compiled model" : "from the lists");
}
BENCHMARK(BM_OpenClassifier)->Unit(benchmark::kMicrosecond);

void BM_KoreanLogProb(benchmark::State& state) {
  // Korean key strings of 4, 8 and 12 keys, unfinished, as typed.
  static const std::vector<std::string> words = {"dkss", "dkssudgk", "dkssudgktpdy"};
  const std::string& keys = words[state.range(0)];
  const auto& model = classifier().korean;
  for (auto _ : state) benchmark::DoNotOptimize(model.logProb(keys, false));
  state.SetLabel(std::to_string(keys.size()) + " keys");
}
BENCHMARK(BM_KoreanLogProb)->DenseRange(0, 2);

void BM_EnglishLogProb(benchmark::State& state) {
  static const std::vector<std::string> words = {"comp", "computer", "computerized"};
  const std::string& keys = words[state.range(0)];
  const auto& model = classifier().english;
  for (auto _ : state) benchmark::DoNotOptimize(model.logProb(keys, true));
  state.SetLabel(std::to_string(keys.size()) + " keys");
}
BENCHMARK(BM_EnglishLogProb)->DenseRange(0, 2);

}  // namespace

namespace {

// The cost a user pays per key: analyze of the word typed so far, for words of 2 to 12 keys.
void BM_AnalyzePerKey(benchmark::State& state) {
  static const std::vector<std::string> words = {
      "dkssudgktpdy", "computerized", "APIfmfghcnf", "rhkswlqkdtjd", "dlfjgrpgoqhk", "helloworldab"};
  const size_t length = static_cast<size_t>(state.range(0));
  const auto& c = classifier();
  for (auto _ : state) {
    for (const auto& word : words) {
      benchmark::DoNotOptimize(c.analyze(std::string_view(word).substr(0, length), false, 1.5));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
  state.SetLabel(std::to_string(length) + " keys");
}
BENCHMARK(BM_AnalyzePerKey)->DenseRange(2, 12, 2);

}  // namespace

namespace {

// analyze of one run of that many keys without a space, as the engine tool reads a long line: the
// time per key should not grow with the run.
void BM_AnalyzeOneLongRun(benchmark::State& state) {
  static const std::string word = "dkssudhelloworldgksrnrdjqwertasdfzxcv";
  const auto length = static_cast<size_t>(state.range(0));
  std::string keys;
  while (keys.size() < length) keys += word;
  keys.resize(length);
  const auto& c = classifier();
  for (auto _ : state) benchmark::DoNotOptimize(c.analyze(keys, true, 0));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_AnalyzeOneLongRun)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
