// The per-user defaults: typed values by key, read at every use.
// FileDefaultsStore keeps them in $XDG_CONFIG_HOME/sorim/defaults.json. Writes are atomic
// (temporary file, fsync, rename) and happen under an exclusive lock on a lock file beside it,
// re-reading the file first, so two processes writing different keys never lose each other's
// writes. Reads cost a stat while the file is unchanged, one for all the reads of a ReadBatch. A damaged file is read as far as it can
// be and copied aside before anything replaces it; one that cannot be read is left alone. A
// value that cannot reach the disk (lock held too long, folder not writable, disk full) is kept
// in memory for the life of the process.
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
#include <thread>
#include <variant>
#include <vector>

#include "platform/file_io.h"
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

  // The reads of one piece of work (a key press), made on one thread while a ReadBatch of that
  // thread lives: a store that checks a file for other processes' changes checks it once, at
  // the first of them; the reads after it on that thread see the settings as found then, with
  // this process's own changes (a write reads the file anew). Other threads' reads are not
  // batched. Batches nest; the outermost one ends the batch.
  class ReadBatch {
   public:
    explicit ReadBatch(DefaultsStore& store) : store_(store) { store_.beginBatch(); }
    ~ReadBatch() { store_.endBatch(); }
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

   private:
    DefaultsStore& store_;
  };

 protected:
  virtual void beginBatch() {}
  virtual void endBatch() {}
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
  // $XDG_CONFIG_HOME/sorim/defaults.json when that is an absolute path, else
  // .config/sorim/defaults.json in $HOME (or, without an absolute $HOME, in the home folder the
  // user database names, or in / as a last resort).
  static std::filesystem::path defaultPath();

  // What some keys read as, in place of absent, while the file holds settings that could not be
  // read (the choices that keep the user's text and data on the machine: a file that cannot be
  // read never turns them back to their defaults).
  using Guarded = std::map<std::string, DefaultsValue, std::less<>>;

  // Folders that do not exist are created private (0700). The store reads and writes only in a
  // folder owned by this user that others cannot write to; a defaults.json there that is a
  // symbolic link to a regular file of this user is followed, and writes go beside the link's
  // target, which stays where it is. A link to anything else is left alone: the settings then
  // live in memory, with one log line.
  // A file that is not clean JSON is read as far as it can be (each top-level member on its own,
  // invalid UTF-8 replaced); before a write replaces it, a copy of it is kept beside it
  // ("defaults.json.corrupt-…", one per distinct content, never overwritten). A file that
  // cannot be read at all is never touched: the settings then live in memory. While either is
  // the case, the guarded keys that it does not show read as given.
  // A write that finds another process's lock does not wait: the value holds in memory at once
  // and a background thread writes it, waiting at most lockWaitSeconds for the lock.
  FileDefaultsStore(std::filesystem::path path, SystemLog& log, double lockWaitSeconds = 1.0,
                    Guarded guarded = {});
  // Writes what is still pending (waiting at most lockWaitSeconds for the lock).
  ~FileDefaultsStore() override;

  std::optional<DefaultsValue> value(std::string_view key) override;
  void set(std::string_view key, DefaultsValue value) override;
  void remove(std::string_view key) override;

  // Returns once no background write is pending or under way.
  void waitForPendingWrite();

  const std::filesystem::path& path() const { return path_; }

 protected:
  // What tells that the file changed: read by one stat at every check for other processes'
  // changes (a test counts the checks here).
  virtual FileStamp stampNow() const;
  void beginBatch() override;
  void endBatch() override;

 private:
  // The file as read, and the JSON this store keeps (both in defaults_store.cc).
  struct FileContents;
  struct Cache;
  struct Writer;
  FileContents readFile() const;
  // Re-reads the file when it changed (caller holds mutex_).
  void refresh();
  // Keeps a copy of a file that is about to be replaced although not all of it could be read
  // (caller holds mutex_ and the file lock). False when no copy could be made.
  bool keepCopy(const FileContents& seen);
  // Records the change in the overlay, then writes the overlay into the file: at once when the
  // lock is free, otherwise on the background thread.
  void update(const std::string& key, std::optional<DefaultsValue> value);
  // Writes the overlay into the file (caller holds mutex_ and the file lock).
  void writeLocked();
  // Whether the folder may be written, creating it; reports when not (caller holds mutex_).
  bool folderReady();
  void backgroundWrites();
  // Said once per failing spell: the next success makes a later failure worth saying again.
  void reportWriteFailure(const std::string& why);
  // Said once: the file is something we leave alone.
  void reportNotOurs();

  std::filesystem::path path_;
  SystemLog& log_;
  double lockWaitSeconds_;
  Guarded guarded_;
  std::mutex mutex_;
  FileStamp stamp_;
  FileStamp damageSeen_;  // the damaged version already told
  bool loaded_ = false;
  // The thread in a read batch, how deep, and whether the file was checked in it.
  std::thread::id batchThread_;
  int batchDepth_ = 0;
  bool checkedInBatch_ = false;
  bool writeFailureReported_ = false;
  bool notOursReported_ = false;
  std::unique_ptr<Cache> cache_;
  std::unique_ptr<Writer> writer_;
};

}  // namespace sorim::platform
