// The per-user defaults: typed values by key, read at every use.
// FileDefaultsStore keeps them in $XDG_CONFIG_HOME/sorim/defaults.json. Writes are atomic
// (temporary file, fsync, rename) and happen under an exclusive lock on a lock file beside it,
// re-reading the file first, so two processes writing different keys never lose each other's
// writes. Reads cost a stat while the file is unchanged. A corrupt file reads as empty; a copy is
// kept aside and logged before anything replaces it.
// Example: store.set("spell.enabled", false); store.boolean("spell.enabled") == false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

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
  // $XDG_CONFIG_HOME/sorim/defaults.json, or ~/.config/sorim/defaults.json.
  static std::filesystem::path defaultPath();

  FileDefaultsStore(std::filesystem::path path, SystemLog& log);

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
  Stamp stampNow() const;
  // Reads and parses the file (caller holds mutex_); a corrupt file is set aside and reads empty.
  nlohmann::json readFile();
  void refresh();
  // Read-modify-write under the lock file.
  void update(const std::function<void(nlohmann::json&)>& change);
  bool writeAtomically(const nlohmann::json& contents);

  std::filesystem::path path_;
  SystemLog& log_;
  std::mutex mutex_;
  Stamp stamp_;
  Stamp corruptSeen_;  // the corrupt file already set aside
  bool loaded_ = false;
  nlohmann::json contents_ = nlohmann::json::object();
};

// JSON encoding of a value, as stored in the file; dates are {"$date": seconds}.
nlohmann::json toJson(const DefaultsValue& value);
std::optional<DefaultsValue> fromJson(const nlohmann::json& json);

}  // namespace sorim::platform
