// The Info.plist reader: any bytes give a bundle, with or without keys, never a fault.
#include <cstdint>
#include <string_view>

#include "platform/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto bundle = sorim::platform::Bundle::fromXml("/nonexistent", xml);
  (void)bundle.identifier();
  (void)bundle.integer("CFBundleVersion");
  (void)bundle.string("CFBundleShortVersionString");
  return 0;
}
