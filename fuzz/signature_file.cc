// The bundle signature file: any bytes give its two parts or a reason, never a fault; a signature
// read from it is always of the right size.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "app/update/bundle_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = sorim::parseSignatureFile(text);
  if (const auto* file = std::get_if<sorim::SignatureFile>(&parsed))
    if (file->signature.size() != 64) std::abort();
  return 0;
}
