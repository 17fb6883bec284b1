// Composer throughput: typical words composed from scratch, as the engine does on every key.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/hangul/hangul_composer.h"

namespace {

const std::vector<std::string> kWords = {
    "dkssudgktpdy", "gksrnr", "tkfkd", "ekfrk", "rhkswl", "qkfqk", "dlfjgrp", "gkrtod",
    "dnflsms", "ghkrdls", "wjdakf", "tkdydwk", "rkatk", "aksskqhqtek", "dho", "dlqslek",
};

void BM_ComposeWords(benchmark::State& state) {
  size_t keys = 0;
  for (auto _ : state) {
    for (const auto& word : kWords) {
      sorim::HangulComposer composer(word);
      benchmark::DoNotOptimize(composer.text());
      keys += word.size();
    }
  }
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeWords);

}  // namespace
