// The error log's lines: any bytes give an event or none, never a fault; an event written back
// as a line reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/report/error_reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto event = sorim::parseErrorLogLine(line);
  if (!event) return 0;
  if (sorim::parseErrorLogLine(sorim::encodeErrorLogLine(*event)) != event) std::abort();
  return 0;
}
