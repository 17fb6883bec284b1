// The per-user defaults: typed values by key, read at every use.
// FileDefaultsStore keeps them in $XDG_CONFIG_HOME/sorim/defaults.json. Writes are atomic
// (temporary file, fsync, rename) and happen under an exclusive lock on a lock file beside it,
// re-reading the file first, so two processes writing different keys never lose each other's
// writes. Reads cost a stat while the file is unchanged. A corrupt file (not JSON, not an object,
// too large or too deeply nested) reads as empty and is renamed aside, under the lock, before
// anything replaces it. A value that cannot reach the disk (lock held too long, folder not
// writable, disk full) is kept in memory for the life of the process.
// Example: store.set("spell.enabled", false); store.boolean("spell.enabled") == false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/system_log.h"

namespace sorim::platform {

// A point in time, as seconds since 1970.
struct Date {
  double secondsSince1970 = 0;
  bool operator==(const Date&) const = default;
};

using DefaultsValue =
    std::variant<bool, int64_t, double, std::string, std::vector<std::string>, Date>;

class DefaultsStore {
 public:
  virtual ~DefaultsStore() = default;

  // The stored value; none when the key is absent.
  virtual std::optional<DefaultsValue> value(std::string_view key) = 0;
  virtual void set(std::string_view key, DefaultsValue value) = 0;
  virtual void remove(std::string_view key) = 0;

  // Typed reads: none when the key is absent or holds a value of another type. An integer does
  // not read as a real nor the other way round, except that real() accepts a stored integer.
  std::optional<bool> boolean(std::string_view key);
  std::optional<int64_t> integer(std::string_view key);
  std::optional<double> real(std::string_view key);
  std::optional<std::string> string(std::string_view key);
  std::optional<std::vector<std::string>> stringArray(std::string_view key);
  std::optional<Date> date(std::string_view key);
};

// In memory, for tests.
class MemoryDefaultsStore : public DefaultsStore {
 public:
  std::optional<DefaultsValue> value(std::string_view key) override;
  void set(std::string_view key, DefaultsValue value) override;
  void remove(std::string_view key) override;

 private:
  std::mutex mutex_;
  std::map<std::string, DefaultsValue, std::less<>> values_;
};

class FileDefaultsStore : public DefaultsStore {
 public:
  // $XDG_CONFIG_HOME/sorim/defaults.json, or ~/.config/sorim/defaults.json, or, with neither
  // variable set, sorim/defaults.json in the temporary folder.
  static std::filesystem::path defaultPath();

  // Folders that do not exist are created private (0700). The store reads and writes only in a
  // folder owned by this user that others cannot write to; a defaults.json there that is a
  // symbolic link to a regular file of this user is followed, and writes go beside the link's
  // target. A link to anything else is left alone: the settings then live in memory, with one
  // log line. An unreadable file is set aside like a corrupt one, never written over. A write
  // waits at most lockWaitSeconds for another process's lock.
  FileDefaultsStore(std::filesystem::path path, SystemLog& log, double lockWaitSeconds = 1.0);
  ~FileDefaultsStore() override;

  std::optional<DefaultsValue> value(std::string_view key) override;
  void set(std::string_view key, DefaultsValue value) override;
  void remove(std::string_view key) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Stamp {
    bool exists = false;
    int64_t mtimeNs = 0;
    int64_t size = 0;
    uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
  };
  // The file as read, and the JSON this store keeps (both in defaults_store.cc).
  struct FileContents;
  struct Cache;
  Stamp stampNow() const;
  FileContents readFile() const;
  // Re-reads the file when it changed (caller holds mutex_). A corrupt file is set aside.
  void refresh();
  // Renames a corrupt or unreadable file aside unless it changed meanwhile (caller holds mutex_
  // and the file lock). True when the file no longer holds what was seen.
  bool setAside(const FileContents& seen);
  // Records the change in the overlay, then writes the overlay into the file under the lock.
  void update(const std::string& key, std::optional<DefaultsValue> value);
  void reportWriteFailure(const std::string& why);
  // Said once: the file is something we leave alone.
  void reportNotOurs();

  std::filesystem::path path_;
  SystemLog& log_;
  double lockWaitSeconds_;
  std::mutex mutex_;
  Stamp stamp_;
  Stamp corruptSeen_;  // the corrupt version already handled
  bool loaded_ = false;
  bool writeFailureReported_ = false;
  bool notOursReported_ = false;
  std::unique_ptr<Cache> cache_;
};

}  // namespace sorim::platform
