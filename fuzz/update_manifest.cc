// The update manifest: any bytes give a manifest or none, never a fault; a manifest written back
// reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/update/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = sorim::parseManifest(text);
  if (!manifest) return 0;
  if (sorim::parseManifest(sorim::encodeManifest(*manifest)) != manifest) std::abort();
  return 0;
}
