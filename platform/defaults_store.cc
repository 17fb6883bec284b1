#include "platform/defaults_store.h"

#include "platform/defaults_json.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "platform/bounded_json.h"
#include "platform/xdg_dirs.h"

namespace sorim::platform {
namespace {

constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
constexpr size_t kMaxFileDepth = 32;

// An exclusive flock on a file, released when it goes out of scope. Waits at most the given time
// for another holder; the lock file is never a link that is followed.
class FileLock {
 public:
  FileLock(const std::filesystem::path& path, double waitSeconds)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// A new file created exclusively (never through a link); removed unless committed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& beside) {
    static std::mt19937_64 random{std::random_device{}()};
    static std::mutex randomMutex;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
      uint64_t token;
      {
        std::lock_guard lock(randomMutex);
        token = random();
      }
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(token));
      path_ = beside;
      path_ += suffix;
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0 && errno != EEXIST) break;
    }
  }
  ~TemporaryFile() {
    closeFile();
    if (!committed_ && created()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return fd_ >= 0 || closed_; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  bool closeFile() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    closed_ = true;
    return ok;
  }
  void commit() { committed_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool closed_ = false;
  bool committed_ = false;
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

// A folder this user owns and others cannot write to: nobody else can plant a file or link in it.
bool trustedDirectory(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & S_IWOTH) == 0;
}

// Creates the folder and its missing parents, each new one private to this user.
bool makeDirectories(const std::filesystem::path& dir) {
  if (dir.empty()) return true;  // the working folder
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (dir.has_parent_path() && dir.parent_path() != dir && !makeDirectories(dir.parent_path()))
    return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  const std::string literal =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(literal).get<std::string>();
}

DefaultsValue withValidUtf8(DefaultsValue value) {
  if (auto* s = std::get_if<std::string>(&value)) {
    *s = validUtf8(std::move(*s));
  } else if (auto* strings = std::get_if<std::vector<std::string>>(&value)) {
    for (auto& item : *strings) item = validUtf8(std::move(item));
  }
  return value;
}

uint64_t fingerprint(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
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

std::optional<nlohmann::json> parseDefaultsFile(std::string_view text) {
  auto parsed = parseBoundedJson(text, {kMaxFileBytes, kMaxFileDepth});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::filesystem::path FileDefaultsStore::defaultPath() {
  return xdg::configFolder() / "defaults.json";
}

struct FileDefaultsStore::FileContents {
  enum class State { missing, valid, corrupt } state = State::missing;
  nlohmann::json object = nlohmann::json::object();
  std::string text;  // of a corrupt file
};

struct FileDefaultsStore::Cache {
  nlohmann::json contents = nlohmann::json::object();
  // Changes not yet in the file (none: removed); they win over the file's values.
  std::map<std::string, std::optional<nlohmann::json>, std::less<>> overlay;
};

FileDefaultsStore::FileDefaultsStore(std::filesystem::path path, SystemLog& log,
                                     double lockWaitSeconds)
    : path_(std::move(path)),
      log_(log),
      lockWaitSeconds_(lockWaitSeconds),
      cache_(std::make_unique<Cache>()) {}

FileDefaultsStore::~FileDefaultsStore() = default;

FileDefaultsStore::Stamp FileDefaultsStore::stampNow() const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) return {};
  return {true, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<int64_t>(info.st_size), static_cast<uint64_t>(info.st_ino)};
}

FileDefaultsStore::FileContents FileDefaultsStore::readFile() const {
  FileContents result;
  if (!trustedDirectory(path_.parent_path())) return result;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return result;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return result;
  }
  std::string text;
  char buffer[65536];
  bool tooLarge = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxFileBytes) {
      tooLarge = true;
      break;
    }
  }
  ::close(fd);
  if (text.empty()) return result;
  if (!tooLarge) {
    if (auto parsed = parseDefaultsFile(text)) {
      result.state = FileContents::State::valid;
      result.object = std::move(*parsed);
      return result;
    }
  }
  result.state = FileContents::State::corrupt;
  result.text = std::move(text);
  return result;
}

std::filesystem::path FileDefaultsStore::writeTarget() const {
  std::filesystem::path target = path_;
  for (int hops = 0; hops < 16; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(target, error)) break;
    const auto link = std::filesystem::read_symlink(target, error);
    if (error) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

bool FileDefaultsStore::setAside(const std::string& text) {
  // Another process may have set it aside or replaced it meanwhile.
  const FileContents now = readFile();
  if (now.state != FileContents::State::corrupt || now.text != text) return true;
  const auto target = writeTarget();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".corrupt-%016llx",
                static_cast<unsigned long long>(fingerprint(text)));
  auto aside = target;
  aside += suffix;
  // A rename needs no free space and never leaves a partial copy; the same corrupt content is
  // kept once, however many processes find it.
  if (::rename(target.c_str(), aside.c_str()) != 0) {
    log_.write("Sorim 설정: 읽을 수 없는 설정 파일 " + path_.string() +
               " 을(를) 따로 보관하지 못해 그대로 둡니다 (" + std::strerror(errno) + ")");
    return false;
  }
  log_.write("Sorim 설정: 읽을 수 없는 설정 파일 " + path_.string() + " 을(를) 기본값으로 읽고 " +
             aside.string() + " 에 보관했습니다");
  return true;
}

void FileDefaultsStore::refresh() {
  const Stamp now = stampNow();
  if (loaded_ && now == stamp_) return;
  FileContents read = readFile();
  if (read.state == FileContents::State::corrupt && !(now == corruptSeen_)) {
    corruptSeen_ = now;
    auto lockPath = path_;
    lockPath += ".lock";
    const FileLock fileLock(lockPath, lockWaitSeconds_);
    if (fileLock.locked()) setAside(read.text);
  }
  cache_->contents = std::move(read.object);
  stamp_ = now;
  loaded_ = true;
}

std::optional<DefaultsValue> FileDefaultsStore::value(std::string_view key) {
  std::lock_guard lock(mutex_);
  refresh();
  if (auto pending = cache_->overlay.find(key); pending != cache_->overlay.end()) {
    if (!pending->second) return std::nullopt;
    return fromJson(*pending->second);
  }
  auto it = cache_->contents.find(key);
  if (it == cache_->contents.end()) return std::nullopt;
  return fromJson(*it);
}

int FileDefaultsStore::writeAtomically(const nlohmann::json& contents) {
  const std::string text = contents.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const auto target = writeTarget();
  TemporaryFile temporary(target);
  if (temporary.fd() < 0) return errno;
  if (!writeAll(temporary.fd(), text) || ::fsync(temporary.fd()) != 0 || !temporary.closeFile())
    return errno ? errno : EIO;
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) return errno;
  temporary.commit();
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

void FileDefaultsStore::reportWriteFailure(const std::string& why) {
  if (writeFailureReported_) return;
  writeFailureReported_ = true;
  log_.write("Sorim 설정: " + path_.string() + " 에 저장하지 못해 (" + why +
             ") 바뀐 설정은 이 프로세스가 끝날 때까지만 유지됩니다");
}

void FileDefaultsStore::update(const std::string& key, const nlohmann::json* value) {
  std::lock_guard lock(mutex_);
  // Kept in memory first: a write that fails still holds for this process.
  cache_->overlay.insert_or_assign(key, value ? std::optional<nlohmann::json>(*value) : std::nullopt);
  try {
    const auto dir = path_.parent_path();
    if (!makeDirectories(dir)) return reportWriteFailure("폴더를 만들 수 없음");
    if (!trustedDirectory(dir)) return reportWriteFailure("다른 사용자가 쓸 수 있는 폴더");
    auto lockPath = path_;
    lockPath += ".lock";
    const FileLock fileLock(lockPath, lockWaitSeconds_);
    if (!fileLock.locked()) return reportWriteFailure("잠글 수 없음");
    // Another process may have written since we last looked: start from the file as it is now.
    FileContents current = readFile();
    if (current.state == FileContents::State::corrupt) {
      // Never replace the only copy of what it held.
      if (!setAside(current.text)) return reportWriteFailure("읽을 수 없는 파일을 보관하지 못함");
      current = readFile();
      if (current.state == FileContents::State::corrupt)
        return reportWriteFailure("읽을 수 없는 파일을 보관하지 못함");
    }
    nlohmann::json contents = std::move(current.object);
    for (const auto& [name, pending] : cache_->overlay) {
      if (pending) {
        contents[name] = *pending;
      } else {
        contents.erase(name);
      }
    }
    if (const int error = writeAtomically(contents); error != 0)
      return reportWriteFailure(std::strerror(error));
    cache_->overlay.clear();
    cache_->contents = std::move(contents);
    stamp_ = stampNow();
    loaded_ = true;
  } catch (const std::exception& error) {
    reportWriteFailure(error.what());
  }
}

void FileDefaultsStore::set(std::string_view key, DefaultsValue v) {
  const nlohmann::json value = toJson(withValidUtf8(std::move(v)));
  update(validUtf8(std::string(key)), &value);
}

void FileDefaultsStore::remove(std::string_view key) {
  update(validUtf8(std::string(key)), nullptr);
}

}  // namespace sorim::platform
