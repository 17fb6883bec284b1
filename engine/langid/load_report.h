// What loading the word lists found: the state of each list file and how many entries each
// model learned. Loading never fails (a bad list reads as empty); this is how it is told.
// Example: describe() == "word lists: ko_50k.txt missing (/r/ko_50k.txt); learned korean 0,
//   english 51234, korean suffixes 40 entries".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorim {

struct ListFile {
  enum class State { read, missing, unreadable, notUtf8 };

  std::filesystem::path path;
  State state = State::read;
  size_t entries = 0;                     // entries parsed from it (0 unless read)
  std::optional<size_t> invalidByte;      // notUtf8: offset of the first invalid byte
};

struct LoadReport {
  std::vector<ListFile> files;  // in reading order: Korean, English, then suffix lists
  size_t korean = 0;            // entries each model learned
  size_t english = 0;
  size_t koreanSuffix = 0;
  // The models came from the compiled model, made at build time from these same lists; the
  // lists themselves were not read.
  bool fromCompiledModel = false;

  // Every list was read and every model learned at least one entry.
  bool ok() const;
  // One line: each list that was missing, unreadable or not valid UTF-8, then the entries each
  // model learned.
  std::string describe() const;
};

// "read", "missing", "unreadable", "not valid UTF-8".
std::string toString(ListFile::State state);

}  // namespace sorim
