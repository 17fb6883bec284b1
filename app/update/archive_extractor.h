// Extracts a zip or tar.gz archive into a folder, in process (libarchive). Every entry is checked
// before anything is written, and nothing is written when one is refused: an absolute path, a ".."
// component, a link whose target is absolute, leaves the folder or passes through another link, a
// path that passes through a link or a file, a hard link, a device file, fifo or socket, and two
// entries for one path. Permission bits are kept without set-id bits, ownership is not.
// Example: extractArchive("update.zip", workDir) gives workDir/Sorim.app/Info.plist, or a reason.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sorim {

struct ExtractProblem {
  std::string reason;  // for developers and the log
};

// The destination folder must exist and should be empty.
[[nodiscard]] std::optional<ExtractProblem> extractArchive(const std::filesystem::path& archive,
                                                           const std::filesystem::path& destination);

}  // namespace sorim
