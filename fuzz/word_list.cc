// The word-list line format: any bytes parse without a fault, and every entry read is a word
// without a space or line break and a finite count.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/langid/frequency_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [word, count] : sorim::FrequencyList::parse(text)) {
    if (word.empty() || word.find_first_of(" \n") != std::string::npos) std::abort();
    if (!std::isfinite(count)) std::abort();
  }
  return 0;
}
