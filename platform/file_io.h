// Reading and writing the files that hold user data, safely: a read never blocks (a named pipe
// in the file's place), never follows a link to anything but a regular file of this user, never
// takes more than a bound (a link to /dev/zero) and never throws; a write goes to a temporary
// file beside the target, is flushed to disk and renamed into place, so a reader (or a crash)
// sees the old file or the new one, never half of one.
// Example: writeAtomically(folder / "errors.jsonl", text) == 0, then
// readBounded(folder / "errors.jsonl", 1 << 20).text == text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorim::platform {

enum class ReadStatus {
  ok,         // read whole (or, with Keep::tail, its last maxBytes)
  missing,    // no file
  tooLarge,   // more than maxBytes (Keep::head): text holds nothing
  notOurs,    // a folder, pipe, device, or a link to one or to another user's file
  failed,     // it exists and could not be read (permissions, an I/O error)
};

// What of a file larger than the bound is returned.
enum class Keep {
  whole,  // nothing: status tooLarge
  tail,   // its last maxBytes, starting after the first line end within them
};

struct ReadResult {
  ReadStatus status = ReadStatus::missing;
  std::string text;
  int error = 0;  // errno of the failed step
  // The file's identity when read, to tell later whether it changed.
  int64_t mtimeNs = 0;
  int64_t size = -1;
  uint64_t inode = 0;
};

// Reads a file of ours. Opens with O_NONBLOCK and accepts only a regular file (a link is
// followed only to a regular file this user owns). Never throws.
[[nodiscard]] ReadResult readBounded(const std::filesystem::path& file, size_t maxBytes,
                                     Keep keep = Keep::whole) noexcept;

// The size, modification time and inode of the file (size -1 when it cannot be looked at),
// following a link; cheap enough to ask at every focus change.
struct FileStamp {
  int64_t mtimeNs = 0;
  int64_t size = -1;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const std::filesystem::path& file) noexcept;
inline FileStamp stampOf(const ReadResult& read) { return {read.mtimeNs, read.size, read.inode}; }

// Where a write of `file` may land: the file itself, or, when it is a link to a regular file
// this user owns, that file (so the link stays a link). Empty when the path is something else (a
// folder, a pipe, a device, a link to one or to another user's file): it is then left alone.
std::filesystem::path writeTarget(const std::filesystem::path& file) noexcept;

// Writes the text to a temporary file ".<target>.sorim-tmp-<pid>-XXXXXX" in the target's folder,
// <target> being the target's file name (that of the file a link points to, when `file` is one):
// a name no user picks by chance, carrying the writer's process id. It fsyncs it, renames it
// over the target and fsyncs the folder. Creates missing folders (0700). Returns 0 or the errno
// of the step that failed (ELOOP when the path may not be written, see writeTarget); on failure
// the previous file is unchanged and no temporary file is left. Never throws.
[[nodiscard]] int writeAtomically(const std::filesystem::path& file, std::string_view text,
                                  mode_t mode = 0600) noexcept;

// Removes the temporary files that interrupted writes of `file` left beside it: only names
// writeAtomically makes for `file`'s own name (".<name>.sorim-tmp-<pid>-XXXXXX"; those of a
// linked file lie beside the file the link points to), and only those of a process that no
// longer runs, so no write in progress loses its file and no file of the user's (".backup",
// ".2024Q1") is touched. Needs no lock. Returns how many were removed.
size_t removeStaleTemporaries(const std::filesystem::path& file) noexcept;

// An exclusive advisory lock on "<file>.lock", released when it goes out of scope. Waits at
// most waitSeconds for another holder; the lock file is never a followed link.
class FileLock {
 public:
  FileLock(const std::filesystem::path& file, double waitSeconds) noexcept;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }
  // Why it is not locked: EWOULDBLOCK while another holder kept it, else the errno of opening
  // the lock file (a folder that cannot be written).
  int error() const { return error_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
  int error_ = 0;
};

// Creates the folder and its missing parents, each new one 0700. False when it cannot.
bool makeFolders(const std::filesystem::path& folder) noexcept;

}  // namespace sorim::platform
