// Each provider's answer parsing: the first byte picks the provider, the rest is the body.
// Any body gives a text or an error whose message stays short.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "spell/cloud_corrector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto provider = sorim::kAllCloudProviders[data[0] % 3];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto result = sorim::CloudCorrector::answer(provider, 200, body);
  if (const auto* error = std::get_if<sorim::SpellError>(&result)) {
    if (error->message.size() > 1024) std::abort();
  } else if (std::get<std::string>(result).size() > body.size()) {
    std::abort();  // the text comes out of the body
  }
  return 0;
}
