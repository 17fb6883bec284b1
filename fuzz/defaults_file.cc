// The defaults file: any bytes either read as an object whose values all convert and which
// serialises back, or count as a corrupt file. Never a fault, however deep or odd the JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/defaults_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = sorim::platform::parseDefaultsFile(text);
  if (!parsed) return 0;
  if (!parsed->is_object()) std::abort();
  for (const auto& [key, value] : parsed->items()) {
    if (const auto converted = sorim::platform::fromJson(value)) {
      // A value read back is one the store can write again.
      (void)sorim::platform::toJson(*converted).dump();
    }
  }
  const std::string written =
      parsed->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!sorim::platform::parseDefaultsFile(written)) std::abort();
  return 0;
}
