#include "platform/defaults_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "platform/bounded_json.h"
#include "platform/defaults_json.h"
#include "platform/file_io.h"
#include "text/utf8.h"
#include "platform/xdg_dirs.h"

namespace sorim::platform {
namespace {


// Applied both when reading the file and when parsing its text; 4 MiB is 4194304 bytes.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
constexpr size_t kMaxFileDepth = 32;

// A folder this user owns and others cannot write to: nobody else can plant a file or link in it.
bool trustedDirectory(const std::filesystem::path& dir) {
  struct stat info {};
  // A bare file name has an empty parent path, which stands for the current folder. stat follows
  // links, so a linked folder is judged by the folder it leads to; one that does not exist fails
  // here.
  if (::stat(dir.empty() ? "." : dir.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & S_IWOTH) == 0;
}

DefaultsValue withValidUtf8(DefaultsValue value) {
  if (auto* s = std::get_if<std::string>(&value)) {
    *s = utf8::repaired(*s);
  } else if (auto* strings = std::get_if<std::vector<std::string>>(&value)) {
    for (auto& item : *strings) item = utf8::repaired(item);
  }
  return value;
}

// Names a corrupt file by its content, so equal texts get equal names in every process.
uint64_t fingerprint(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

// The counterpart of fromJson. A whole double such as 2.0 is written as 2.0, not 2, so it comes
// back as a double rather than an integer. NaN and infinities have no JSON form: the library
// writes them as null, which fromJson reads as no value.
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

// None means the JSON has no counterpart among the value types: null, an array with an item that
// is not a string, or an object other than a lone $date. An empty array gives an empty string
// list.
std::optional<DefaultsValue> fromJson(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      return json.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return json.get<int64_t>();
    // The parser gives non-negative integers this type, while an int64_t stored through toJson has
    // the signed one. Both must come out as int64_t, or a stored 5 would change type once it was
    // re-read from the file.
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = json.get<uint64_t>();
      // Beyond INT64_MAX the cast would change the value, so it becomes a double, with some loss
      // of precision: 9223372036854775808 is the first number to take this path.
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
  // The alternative must match exactly; nothing is converted.
  if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
  return std::get<T>(std::move(*value));
}

std::optional<bool> DefaultsStore::boolean(std::string_view key) { return typed<bool>(value(key)); }
std::optional<int64_t> DefaultsStore::integer(std::string_view key) {
  return typed<int64_t>(value(key));
}
std::optional<double> DefaultsStore::real(std::string_view key) {
  // The value is fetched once and both checks use that copy, so a change by another thread cannot
  // fall between them. A stored 3 gives 3.0.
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
  // The map's transparent comparison finds a string_view without building a std::string.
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
  // A valid JSON text such as [1] or 5 still counts as corrupt, since keys need an object to live
  // in.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::filesystem::path FileDefaultsStore::defaultPath() {
  return xdg::configFolder() / "defaults.json";
}

namespace {

// The end of the JSON value that starts at `from`: the first ',' or '}' outside strings and
// outside nested arrays and objects, or the end of the text.
size_t valueEnd(std::string_view text, size_t from) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || (c == '}' && depth > 0)) {
      if (depth > 0) --depth;
    } else if ((c == ',' || c == '}') && depth == 0) {
      return i;
    }
  }
  return text.size();
}

// The end of the JSON string that starts at `from` (just past its closing quote), or npos.
size_t stringEnd(std::string_view text, size_t from) {
  for (size_t i = from + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    } else if (text[i] == '\n') {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The top-level members of an object text that parse each on their own: what a damaged file
// (cut short, a stray character, a value nested too deep) still says. None when the text does
// not start as an object.
std::optional<nlohmann::json> salvageMembers(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  nlohmann::json object = nlohmann::json::object();
  while (i < text.size()) {
    while (i < text.size() && (isSpace(text[i]) || text[i] == ',')) ++i;
    if (i >= text.size() || text[i] == '}') break;
    size_t next = valueEnd(text, i);
    if (text[i] == '"') {
      const size_t keyEnd = stringEnd(text, i);
      if (keyEnd != std::string_view::npos) {
        auto key = parseBoundedJson(text.substr(i, keyEnd - i), {kMaxFileBytes, 1});
        size_t colon = keyEnd;
        while (colon < text.size() && isSpace(text[colon])) ++colon;
        if (key && key->is_string() && colon < text.size() && text[colon] == ':') {
          next = valueEnd(text, colon + 1);
          auto value = parseBoundedJson(text.substr(colon + 1, next - colon - 1),
                                        {kMaxFileBytes, kMaxFileDepth - 1});
          if (value) object[key->get<std::string>()] = std::move(*value);
        }
      }
    }
    i = next < text.size() && text[next] == '}' ? next + 1 : next;
    if (next < text.size() && text[next] == '}') break;
  }
  return object;
}

}  // namespace

// The file as read: missing (or not in a trusted folder), a JSON object, damaged (readable but
// not a clean JSON object: what could be read of it), unreadable (permissions, a read error,
// too large), or not ours (a folder, a device, a link to something other than a regular file of
// this user: read as empty and never written).
struct FileDefaultsStore::FileContents {
  enum class State { missing, valid, damaged, unreadable, notOurs } state = State::missing;
  nlohmann::json object = nlohmann::json::object();
  FileStamp stamp;
  std::string text;    // a damaged file's bytes, copied aside before it is replaced
  bool whole = false;  // damaged, yet every member was read (invalid UTF-8 replaced)
  int error = 0;       // why an unreadable file could not be read
  // Whether what the user stored may be more than what was read.
  bool incomplete() const {
    return state == State::unreadable || (state == State::damaged && !whole);
  }
};

struct FileDefaultsStore::Cache {
  // The file's object as last read or written.
  nlohmann::json contents = nlohmann::json::object();
  bool incomplete = false;  // the file holds settings that could not be read
  // Changes not yet in the file (none: removed); they win over the file's values.
  std::map<std::string, std::optional<nlohmann::json>, std::less<>> overlay;
};

// The background thread that writes when the lock was busy.
struct FileDefaultsStore::Writer {
  std::thread thread;
  std::condition_variable changed;
  bool pending = false;  // a write is wanted
  bool busy = false;     // a write is under way
  bool stopping = false;
};

FileDefaultsStore::FileDefaultsStore(std::filesystem::path path, SystemLog& log,
                                     double lockWaitSeconds, Guarded guarded)
    : path_(std::move(path)),
      log_(log),
      lockWaitSeconds_(lockWaitSeconds),
      guarded_(std::move(guarded)),
      cache_(std::make_unique<Cache>()),
      writer_(std::make_unique<Writer>()) {}

FileDefaultsStore::~FileDefaultsStore() {
  {
    std::lock_guard lock(mutex_);
    writer_->stopping = true;
  }
  writer_->changed.notify_all();
  if (writer_->thread.joinable()) writer_->thread.join();
}

FileStamp FileDefaultsStore::stampNow() const { return stampOf(path_); }

FileDefaultsStore::FileContents FileDefaultsStore::readFile() const {
  FileContents result;
  if (!trustedDirectory(path_.parent_path())) return result;
  platform::ReadResult read = readBounded(path_, kMaxFileBytes);
  result.stamp = stampOf(read);
  switch (read.status) {
    case ReadStatus::missing:
      return result;
    case ReadStatus::notOurs:
      result.state = FileContents::State::notOurs;
      return result;
    case ReadStatus::failed:
    case ReadStatus::tooLarge:
      // What we cannot read may hold the user's settings: never written over.
      result.state = FileContents::State::unreadable;
      result.error = read.status == ReadStatus::tooLarge ? EFBIG : read.error;
      return result;
    case ReadStatus::ok:
      break;
  }
  if (read.text.empty()) return result;
  if (auto parsed = parseDefaultsFile(read.text)) {
    result.state = FileContents::State::valid;
    result.object = std::move(*parsed);
    return result;
  }
  result.state = FileContents::State::damaged;
  const std::string repaired = utf8::repaired(read.text);
  if (auto parsed = parseDefaultsFile(repaired)) {
    result.object = std::move(*parsed);
    result.whole = true;
  } else if (auto members = salvageMembers(repaired)) {
    result.object = std::move(*members);
  }
  result.text = std::move(read.text);
  return result;
}

bool FileDefaultsStore::keepCopy(const FileContents& seen) {
  // One copy per distinct content, whoever finds it; a copy is never overwritten.
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".corrupt-%016llx",
                static_cast<unsigned long long>(fingerprint(seen.text)));
  for (int n = 1; n < 100; ++n) {
    std::string name = path_.filename().string() + suffix;
    if (n > 1) name.append("-").append(std::to_string(n));
    const std::filesystem::path aside = path_.parent_path() / name;
    const ReadResult existing = readBounded(aside, kMaxFileBytes);
    if (existing.status == ReadStatus::ok && existing.text == seen.text) return true;
    if (existing.status != ReadStatus::missing) continue;
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < seen.text.size()) {
      const ssize_t wrote = ::write(fd, seen.text.data() + done, seen.text.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      ok = wrote > 0;
      if (ok) done += static_cast<size_t>(wrote);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
      ::unlink(aside.c_str());
      break;
    }
    log_.write("Sorim 설정: " + path_.string() + " 의 원래 내용을 " + aside.string() +
               " 에 보관했습니다");
    return true;
  }
  log_.write("Sorim 설정: " + path_.string() +
             " 의 원래 내용을 보관하지 못해 파일을 그대로 둡니다 (" + std::strerror(errno) + ")");
  return false;
}

void FileDefaultsStore::beginBatch() {
  std::lock_guard lock(mutex_);
  if (batchDepth_ > 0 && batchThread_ != std::this_thread::get_id()) return;  // another's batch
  if (batchDepth_++ == 0) {
    batchThread_ = std::this_thread::get_id();
    checkedInBatch_ = false;
  }
}

void FileDefaultsStore::endBatch() {
  std::lock_guard lock(mutex_);
  if (batchDepth_ == 0 || batchThread_ != std::this_thread::get_id()) return;
  if (--batchDepth_ == 0) {
    batchThread_ = {};
    checkedInBatch_ = false;
  }
}

void FileDefaultsStore::refresh() {
  const bool inBatch = batchDepth_ > 0 && batchThread_ == std::this_thread::get_id();
  if (loaded_ && inBatch && checkedInBatch_) return;
  if (inBatch) checkedInBatch_ = true;
  const FileStamp now = stampNow();
  if (loaded_ && now == stamp_) return;
  if (!loaded_ && trustedDirectory(path_.parent_path())) {
    // What writes of a process that ended half way left behind.
    if (const auto target = platform::writeTarget(path_); !target.empty())
      platform::removeStaleTemporaries(target);
  }
  FileContents read = readFile();
  if (read.state == FileContents::State::notOurs) reportNotOurs();
  if ((read.state == FileContents::State::damaged ||
       read.state == FileContents::State::unreadable) &&
      !(now == damageSeen_)) {
    damageSeen_ = now;
    if (read.state == FileContents::State::unreadable) {
      log_.write("Sorim 설정: " + path_.string() + " 을(를) 읽을 수 없어 (" +
                 std::strerror(read.error) +
                 ") 그대로 두고, 바뀐 설정은 이 프로세스가 끝날 때까지만 유지됩니다");
    } else {
      log_.write("Sorim 설정: " + path_.string() +
                 " 이(가) 손상되어 읽을 수 있는 값만 읽었습니다 (" +
                 std::to_string(read.object.size()) + "개)");
    }
  }
  cache_->contents = std::move(read.object);
  cache_->incomplete = read.incomplete();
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
  if (it != cache_->contents.end()) return fromJson(*it);
  if (cache_->incomplete) {
    if (auto guarded = guarded_.find(key); guarded != guarded_.end()) return guarded->second;
  }
  return std::nullopt;
}

void FileDefaultsStore::reportNotOurs() {
  if (notOursReported_) return;
  notOursReported_ = true;
  log_.write("Sorim 설정: " + path_.string() +
             " 이(가) 우리 일반 파일이 아닌 곳을 가리켜 그대로 두고, 설정은 메모리에만 둡니다");
}

void FileDefaultsStore::reportWriteFailure(const std::string& why) {
  if (writeFailureReported_) return;
  writeFailureReported_ = true;
  log_.write("Sorim 설정: " + path_.string() + " 에 저장하지 못해 (" + why +
             ") 바뀐 설정은 저장될 때까지 이 프로세스에만 유지됩니다");
}

bool FileDefaultsStore::folderReady() {
  const auto dir = path_.parent_path();
  if (!platform::makeFolders(dir)) {
    reportWriteFailure("폴더를 만들 수 없음");
    return false;
  }
  if (!trustedDirectory(dir)) {
    reportWriteFailure("다른 사용자가 쓸 수 있는 폴더");
    return false;
  }
  return true;
}

void FileDefaultsStore::writeLocked() {
  try {
    // Another process may have written since we last looked: start from the file as it is now.
    FileContents current = readFile();
    if (current.state == FileContents::State::notOurs) return reportNotOurs();
    if (current.state == FileContents::State::unreadable)
      return reportWriteFailure(std::string("읽을 수 없는 파일: ") + std::strerror(current.error));
    // Never replace the only copy of what it held.
    if (current.state == FileContents::State::damaged && !keepCopy(current))
      return reportWriteFailure("손상된 파일을 보관하지 못함");
    nlohmann::json contents = std::move(current.object);
    if (current.incomplete()) {
      // What the guarded keys read as stays what they hold.
      for (const auto& [name, value] : guarded_)
        if (!contents.contains(name)) contents[name] = toJson(value);
    }
    for (const auto& [name, pending] : cache_->overlay) {
      if (pending) {
        contents[name] = *pending;
      } else {
        contents.erase(name);
      }
    }
    const std::string text =
        contents.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (const int error = platform::writeAtomically(path_, text, 0600); error != 0)
      return reportWriteFailure(std::strerror(error));
    cache_->overlay.clear();
    cache_->contents = std::move(contents);
    cache_->incomplete = false;
    stamp_ = stampNow();
    loaded_ = true;
    writeFailureReported_ = false;
  } catch (const std::exception& error) {
    reportWriteFailure(error.what());
  }
}

void FileDefaultsStore::update(const std::string& key, std::optional<DefaultsValue> value) {
  std::lock_guard lock(mutex_);
  // Kept in memory first: a write that fails still holds for this process.
  refresh();
  cache_->overlay.insert_or_assign(key, value ? std::optional(toJson(*value)) : std::nullopt);
  if (!folderReady()) return;
  // The caller (a key press, a menu click) never waits for another process's lock.
  if (!writer_->busy && !writer_->pending) {
    const platform::FileLock fileLock(path_, 0);
    if (fileLock.locked()) return writeLocked();
  }
  writer_->pending = true;
  if (!writer_->thread.joinable()) writer_->thread = std::thread([this] { backgroundWrites(); });
  writer_->changed.notify_all();
}

void FileDefaultsStore::backgroundWrites() {
  std::unique_lock lock(mutex_);
  for (;;) {
    writer_->changed.wait(lock, [&] { return writer_->pending || writer_->stopping; });
    if (!writer_->pending) return;
    writer_->pending = false;
    writer_->busy = true;
    lock.unlock();
    {
      const platform::FileLock fileLock(path_, lockWaitSeconds_);
      lock.lock();
      if (!fileLock.locked()) {
        reportWriteFailure("잠글 수 없음");
      } else if (!cache_->overlay.empty()) {
        writeLocked();
      }
    }
    writer_->busy = false;
    writer_->changed.notify_all();
  }
}

void FileDefaultsStore::waitForPendingWrite() {
  std::unique_lock lock(mutex_);
  writer_->changed.wait(lock, [&] { return !writer_->pending && !writer_->busy; });
}

void FileDefaultsStore::set(std::string_view key, DefaultsValue v) {
  update(utf8::repaired(key), withValidUtf8(std::move(v)));
}

void FileDefaultsStore::remove(std::string_view key) {
  update(utf8::repaired(key), std::nullopt);
}

}  // namespace sorim::platform
