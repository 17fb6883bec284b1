/*
 * Bounded reads, atomic replacement and an advisory lock, built directly on POSIX calls. A write
 * finds its landing place with writeTarget, makes the folder, fills a temporary file beside the
 * target and renames it into place. The temporary's name carries the process id, which
 * removeStaleTemporaries later parses back to decide whether the writer is gone. Reading and
 * writing do not take the lock themselves, so a caller whose read, change and write must be
 * exclusive holds a FileLock around all of them.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace sorim::platform {
namespace {

// Both the writer and the parser of temporary names use this mark; after a change, leftovers with
// the old mark are no longer recognised.
constexpr std::string_view kTemporaryMark = ".sorim-tmp-";

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The information must come from a stat that followed links: a link itself is not a regular file
// and fails here.
bool ownRegular(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// Reads until end of file or until `limit` bytes; false on a read error.
bool readUpTo(int fd, size_t limit, std::string& out) {
  char buffer[65536];
  while (out.size() < limit) {
    // The last read is shortened so that out never passes the limit: with a limit of 70000 and a
    // full first read of 65536, the second asks for 4464.
    const size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// A write may take only part of the data, so the loop continues from what was accepted. On false,
// errno holds the reason.
bool writeAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, and the caller reports errno, so it must get a
      // nonzero code here.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The temporary files of writeAtomically are ".<name>.sorim-tmp-<pid>-XXXXXX": nothing a user
// names a file by chance. Gives the writer's process id of such a name, none for any other name.
std::optional<pid_t> temporaryWriter(const std::string& entry, const std::string& name) {
  // With name "a.json", the entry ".a.json.sorim-tmp-4242-Ab12Cd" leaves "4242-Ab12Cd" as the
  // rest: the dash is at 4 and the size is 4 + 1 + 6 = 11.
  const std::string prefix = "." + name + std::string(kTemporaryMark);
  if (!entry.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = std::string_view(entry).substr(prefix.size());
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 10 || rest.size() != dash + 1 + 6)
    return std::nullopt;
  pid_t pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    pid = pid * 10 + (rest[i] - '0');
  }
  for (size_t i = dash + 1; i < rest.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(rest[i]))) return std::nullopt;
  return pid;
}

// Whether the process may still be writing: this one, or any that still runs.
bool mayBeWriting(pid_t pid) {
  // Zero and negative ids address process groups in kill, so they must not reach it.
  if (pid <= 0) return false;
  if (pid == ::getpid()) return true;
  // Signal 0 delivers nothing and only tests existence; EPERM means the process exists under
  // another user. An id reused by an unrelated process also counts as running, which merely keeps
  // the leftover longer.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

// The path is examined first to choose the open flags, then the opened descriptor is examined
// again, because the path may change between the two steps.
ReadResult readBounded(const std::filesystem::path& file, size_t maxBytes, Keep keep) noexcept {
  ReadResult result;
  struct stat link {};
  if (::lstat(file.c_str(), &link) != 0) {
    result.error = errno;
    result.status = errno == ENOENT ? ReadStatus::missing : ReadStatus::failed;
    return result;
  }
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (S_ISLNK(link.st_mode)) {
    struct stat target {};
    if (::stat(file.c_str(), &target) != 0) {
      result.error = errno;
      result.status = errno == ENOENT ? ReadStatus::notOurs : ReadStatus::failed;  // dangling
      return result;
    }
    if (!ownRegular(target)) {
      result.status = ReadStatus::notOurs;
      return result;
    }
  } else if (!S_ISREG(link.st_mode)) {
    result.status = ReadStatus::notOurs;
    return result;
  } else {
    flags |= O_NOFOLLOW;  // swapped for a link since the look: refuse
  }
  const int fd = ::open(file.c_str(), flags);
  if (fd < 0) {
    result.error = errno;
    // With O_NOFOLLOW, opening a link fails with ELOOP, so that error is reported as a file that
    // is not ours.
    result.status = errno == ENOENT ? ReadStatus::missing
                    : errno == ELOOP ? ReadStatus::notOurs
                                     : ReadStatus::failed;
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.error = errno;
    result.status = ReadStatus::notOurs;
    ::close(fd);
    return result;
  }
  // Taken from the descriptor before reading, so the identity belongs to the file actually read
  // and not to one renamed into its place meanwhile.
  result.mtimeNs = nanoseconds(info.st_mtim);
  result.size = static_cast<int64_t>(info.st_size);
  result.inode = static_cast<uint64_t>(info.st_ino);
  bool ok = true;
  bool cutFront = false;
  try {
    // For a size of 1000 and a bound of 100, reading starts at offset 900.
    if (keep == Keep::tail && static_cast<uint64_t>(info.st_size) > maxBytes) {
      cutFront = ::lseek(fd, static_cast<off_t>(info.st_size) - static_cast<off_t>(maxBytes),
                         SEEK_SET) >= 0;
      ok = cutFront;
    }
    // One byte more than the bound tells a file that is larger (or grew) from one that fits.
    if (ok) ok = readUpTo(fd, maxBytes + 1, result.text);
  } catch (...) {  // std::bad_alloc
    // Caught here and not further out, so that the descriptor is still closed below.
    ok = false;
    errno = ENOMEM;
  }
  // Saved before close, which may overwrite errno.
  if (!ok) result.error = errno;
  ::close(fd);
  if (!ok) {
    result.text.clear();
    result.status = ReadStatus::failed;
    return result;
  }
  if (result.text.size() > maxBytes) {
    if (keep == Keep::whole) {
      result.text.clear();
      result.text.shrink_to_fit();
      result.status = ReadStatus::tooLarge;
      return result;
    }
    // Reached with Keep::tail when the file grew after fstat; at most one byte is over, since the
    // read stops at maxBytes + 1.
    result.text.erase(0, result.text.size() - maxBytes);
    cutFront = true;
  }
  if (cutFront) {
    // The first line was cut: it starts after the first line end.
    const size_t end = result.text.find('\n');
    // "lf\nabc\n" becomes "abc\n". Without a line end nothing is left, and the status is still ok.
    result.text.erase(0, end == std::string::npos ? result.text.size() : end + 1);
  }
  result.status = ReadStatus::ok;
  return result;
}

// A failure gives the default stamp, which equals the stamp of a ReadResult for a missing file, so
// a file that stays missing compares as unchanged.
FileStamp stampOf(const std::filesystem::path& file) noexcept {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return {nanoseconds(info.st_mtim), static_cast<int64_t>(info.st_size),
          static_cast<uint64_t>(info.st_ino)};
}

std::filesystem::path writeTarget(const std::filesystem::path& file) noexcept {
  try {
    struct stat link {};
    // A missing file is a valid target, since the write creates it; other lookup errors refuse the
    // path.
    if (::lstat(file.c_str(), &link) != 0) return errno == ENOENT ? file : std::filesystem::path();
    if (S_ISREG(link.st_mode)) return file;
    if (!S_ISLNK(link.st_mode)) return {};
    std::error_code error;
    // Resolves a whole chain of links, so the lstat below looks at the final file.
    auto target = std::filesystem::canonical(file, error);
    struct stat info {};
    if (error || ::lstat(target.c_str(), &info) != 0 || !ownRegular(info)) return {};
    return target;
  } catch (...) {
    return {};
  }
}

// Parents are made first by recursion: for "a/b/c", a, then a/b, then a/b/c. An empty path
// succeeds because a bare file name needs no folder.
bool makeFolders(const std::filesystem::path& folder) noexcept {
  try {
    if (folder.empty()) return true;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !makeFolders(folder.parent_path()))
      return false;
    // EEXIST covers another process creating the folder after the stat above.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
  } catch (...) {
    return false;
  }
}

int writeAtomically(const std::filesystem::path& file, std::string_view text,
                    mode_t mode) noexcept {
  try {
    const auto target = writeTarget(file);
    if (target.empty()) return ELOOP;
    const auto folder = target.parent_path();
    if (!makeFolders(folder)) return errno ? errno : ENOTDIR;
    struct stat existing {};
    // An existing file keeps its permission bits; the mode argument counts only for a new one.
    if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    std::string name = ".";
    name += target.filename().string();
    name += kTemporaryMark;
    name += std::to_string(::getpid());
    name += "-XXXXXX";
    // The same folder means the same file system, which rename needs. mkostemp replaces the X
    // characters in place, so the string must be writable.
    std::string temporary = (folder / name).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // O_EXCL: never through a link
    if (fd < 0) return errno;
    int error = 0;
    // Permissions and data are complete before the rename: otherwise the target could appear with
    // the wrong mode, or a crash could leave its name on data that never reached the disk.
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
      ::unlink(temporary.c_str());
      return error;
    }
    // The rename itself made durable; a failure here loses nothing that was there before.
    if (const int dir = ::open(folder.empty() ? "." : folder.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

size_t removeStaleTemporaries(const std::filesystem::path& file) noexcept {
  size_t removed = 0;
  try {
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const std::string name = file.filename().string();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string entryName = entry->d_name;
      const auto writer = temporaryWriter(entryName, name);
      if (!writer || mayBeWriting(*writer)) continue;
      const auto path = folder / entryName;
      struct stat info {};
      // A link or folder that happens to bear such a name stays.
      if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::unlink(path.c_str()) == 0)
        ++removed;
    }
    ::closedir(dir);
  } catch (...) {
  }
  return removed;
}

// A failure is recorded and not thrown, so the caller must ask locked() before relying on the
// lock. error() has meaning only while locked() is false: a wait that ended in success leaves its
// last code behind.
FileLock::FileLock(const std::filesystem::path& file, double waitSeconds) noexcept {
  std::string path = file.string() + ".lock";
  // The lock file stays after release. Deleting it would let two processes lock different files
  // under one name.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
  for (;;) {
    // flock has no timeout of its own, so it is tried without blocking every 5 ms. A wait of 0
    // still makes one attempt.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return;
    }
    error_ = errno;
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      error_ = EWOULDBLOCK;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace sorim::platform
