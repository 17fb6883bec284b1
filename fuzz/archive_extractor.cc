// The archive extractor: any bytes as a zip or tar.gz archive are refused or extracted, never a
// fault, and nothing is ever written outside the destination folder.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/update/archive_extractor.h"

namespace {

namespace fs = std::filesystem;

// One folder for the process: the archive, the destination inside a guard folder that must stay
// as it is.
const fs::path& workFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-archive-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& folder = workFolder();
  const fs::path archive = folder / "archive";
  const fs::path guard = folder / "guard";
  const fs::path out = guard / "out";
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ignored;
  fs::remove_all(guard, ignored);
  fs::create_directories(out);
  sorim::ExtractLimits limits;
  limits.maxBytes = 1 << 20;
  limits.maxEntries = 1000;
  // The first byte picks whether only one folder is written, as the updater does.
  if (size > 0 && (data[0] & 1)) limits.onlyFolder = "Sorim.app";
  (void)sorim::extractArchive(archive, out, limits);
  for (const auto& item : fs::directory_iterator(guard))
    if (item.path() != out) std::abort();  // written beside the destination
  fs::remove_all(guard, ignored);
  return 0;
}
