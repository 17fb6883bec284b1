// Extracts a zip or tar.gz archive into a folder, in process (libarchive); the format is told by
// the first bytes and nothing else is read. Every entry is checked before anything is written,
// and nothing is written when one is refused: an absolute path, a ".." component, a link whose
// target is absolute, leaves the folder or passes through another link, a path that passes
// through a link or a file, a hard link, a device file, fifo or socket, two entries for one path,
// and an archive over the limits (entries, or bytes its entries declare; a zip's directory is
// judged by its end record before it is read, and a zip64 archive is refused).
// Only the entries under ExtractLimits::onlyFolder are written when it is set; the others are
// checked and counted all the same. Modes are sealed, not taken from the archive: folders 0755,
// files 0755 when the archive marks them executable by anyone and 0644 otherwise; ownership is
// not kept. A write error (a full disk) is a failure with its own reason.
// Example: extractArchive("update.zip", workDir) gives workDir/Sorim.app/Info.plist, or a reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sorim {

struct ExtractProblem {
  std::string reason;  // for developers and the log
};

struct ExtractLimits {
  // The sum of the sizes of all entries: declared in their headers and, as written, counted.
  std::uint64_t maxBytes = std::uint64_t{512} << 20;
  // Entries of any kind, also those not written.
  std::uint64_t maxEntries = 20'000;
  // A top-level folder name ("Sorim.app"): only it and what is under it is written. Empty: all.
  std::string onlyFolder{};
};

// The destination folder must exist and should be empty. On failure it may hold part of the
// archive; the caller removes it.
[[nodiscard]] std::optional<ExtractProblem> extractArchive(const std::filesystem::path& archive,
                                                           const std::filesystem::path& destination,
                                                           const ExtractLimits& limits = {});

}  // namespace sorim
