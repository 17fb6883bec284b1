#include "platform/defaults_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace sorim::platform {
namespace {

// An exclusive flock on a file, released when it goes out of scope.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

nlohmann::json toJson(const DefaultsValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Date>) {
          return nlohmann::json{{"$date", v.secondsSince1970}};
        } else if constexpr (std::is_same_v<T, double>) {
          return nlohmann::json(static_cast<double>(v));
        } else {
          return nlohmann::json(v);
        }
      },
      value);
}

std::optional<DefaultsValue> fromJson(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      return json.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return json.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = json.get<uint64_t>();
      if (n > static_cast<uint64_t>(INT64_MAX)) return static_cast<double>(n);
      return static_cast<int64_t>(n);
    }
    case nlohmann::json::value_t::number_float:
      return json.get<double>();
    case nlohmann::json::value_t::string:
      return json.get<std::string>();
    case nlohmann::json::value_t::array: {
      std::vector<std::string> strings;
      for (const auto& item : json) {
        if (!item.is_string()) return std::nullopt;
        strings.push_back(item.get<std::string>());
      }
      return strings;
    }
    case nlohmann::json::value_t::object:
      if (json.size() == 1 && json.contains("$date") && json["$date"].is_number())
        return Date{json["$date"].get<double>()};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// ---- typed reads ----

template <typename T>
static std::optional<T> typed(std::optional<DefaultsValue> value) {
  if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
  return std::get<T>(std::move(*value));
}

std::optional<bool> DefaultsStore::boolean(std::string_view key) { return typed<bool>(value(key)); }
std::optional<int64_t> DefaultsStore::integer(std::string_view key) {
  return typed<int64_t>(value(key));
}
std::optional<double> DefaultsStore::real(std::string_view key) {
  auto v = value(key);
  if (v && std::holds_alternative<int64_t>(*v)) return static_cast<double>(std::get<int64_t>(*v));
  return typed<double>(std::move(v));
}
std::optional<std::string> DefaultsStore::string(std::string_view key) {
  return typed<std::string>(value(key));
}
std::optional<std::vector<std::string>> DefaultsStore::stringArray(std::string_view key) {
  return typed<std::vector<std::string>>(value(key));
}
std::optional<Date> DefaultsStore::date(std::string_view key) { return typed<Date>(value(key)); }

// ---- memory ----

std::optional<DefaultsValue> MemoryDefaultsStore::value(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryDefaultsStore::set(std::string_view key, DefaultsValue v) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(v));
}

void MemoryDefaultsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

// ---- file ----

std::filesystem::path FileDefaultsStore::defaultPath() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / "sorim" / "defaults.json";
}

FileDefaultsStore::FileDefaultsStore(std::filesystem::path path, SystemLog& log)
    : path_(std::move(path)), log_(log) {}

FileDefaultsStore::Stamp FileDefaultsStore::stampNow() const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) return {};
  return {true, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<int64_t>(info.st_size), static_cast<uint64_t>(info.st_ino)};
}

nlohmann::json FileDefaultsStore::readFile() {
  const Stamp stamp = stampNow();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return nlohmann::json::object();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return nlohmann::json::object();
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;

  // Corrupt: keep what it held aside before anything replaces it (once per version of the file).
  if (stamp == corruptSeen_) return nlohmann::json::object();
  corruptSeen_ = stamp;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // A name no earlier copy holds, so no copy is ever overwritten.
  std::filesystem::path aside;
  for (int n = 0;; ++n) {
    std::string suffix = ".corrupt-" + std::to_string(seconds);
    if (n > 0) suffix += '-' + std::to_string(n);
    aside = path_;
    aside += suffix;
    std::error_code exists;
    if (!std::filesystem::exists(aside, exists) || n >= 1000) break;
  }
  std::error_code error;
  std::filesystem::copy_file(path_, aside, error);
  log_.write("Sorim 설정: 읽을 수 없는 설정 파일 " + path_.string() + " 을(를) " +
             (error ? std::string("따로 보관하지 못했습니다 (") + error.message() + ")"
                    : "기본값으로 읽고 " + aside.string() + " 에 보관했습니다"));
  return nlohmann::json::object();
}

void FileDefaultsStore::refresh() {
  const Stamp now = stampNow();
  if (loaded_ && now == stamp_) return;
  contents_ = readFile();
  stamp_ = now;
  loaded_ = true;
}

std::optional<DefaultsValue> FileDefaultsStore::value(std::string_view key) {
  std::lock_guard lock(mutex_);
  refresh();
  auto it = contents_.find(key);
  if (it == contents_.end()) return std::nullopt;
  return fromJson(*it);
}

bool FileDefaultsStore::writeAtomically(const nlohmann::json& contents) {
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  auto temporary = path_;
  temporary += ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, contents.dump(2) + "\n") && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  const int dir = ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void FileDefaultsStore::update(const std::function<void(nlohmann::json&)>& change) {
  std::lock_guard lock(mutex_);
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  auto lockPath = path_;
  lockPath += ".lock";
  const FileLock fileLock(lockPath);
  if (!fileLock.locked()) {
    log_.write("Sorim 설정: 설정 파일을 잠글 수 없어 저장하지 못했습니다: " + path_.string());
    return;
  }
  // Another process may have written since we last looked: start from the file as it is now.
  nlohmann::json contents = readFile();
  change(contents);
  if (!writeAtomically(contents)) {
    log_.write("Sorim 설정: 설정 파일을 저장하지 못했습니다: " + path_.string());
    loaded_ = false;
    return;
  }
  contents_ = std::move(contents);
  stamp_ = stampNow();
  loaded_ = true;
}

void FileDefaultsStore::set(std::string_view key, DefaultsValue v) {
  update([&](nlohmann::json& contents) { contents[std::string(key)] = toJson(v); });
}

void FileDefaultsStore::remove(std::string_view key) {
  update([&](nlohmann::json& contents) { contents.erase(std::string(key)); });
}

}  // namespace sorim::platform
