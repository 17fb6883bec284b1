/*
 * Turns typed values into JSON and back, and keeps them either in a map or in a JSON file that
 * several processes may share. A read first compares the file's stat stamp with the last one seen
 * and re-reads only on a difference; then the overlay of unwritten changes is consulted before the
 * file's object. A write goes into the overlay first, then, under the file lock, the file is read
 * afresh, the whole overlay is merged in and the result replaces the file. The overlay is emptied
 * only once that has succeeded, so a later write also carries earlier ones that failed. The
 * private helpers rely on the public methods holding mutex_, which is not recursive.
 */
#include "platform/defaults_store.h"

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
#include "platform/defaults_json.h"
#include "platform/file_io.h"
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

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII is already valid UTF-8, so the common case skips the JSON round trip.
  if (ascii) return text;
  // The JSON writer does the replacing: with this error handler it emits U+FFFD for bad bytes
  // where the default handler would throw. Parsing the literal back undoes the quoting and
  // escaping, leaving plain text.
  const std::string literal =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(literal).get<std::string>();
}

// Only strings and string arrays carry text; the other alternatives pass through unchanged.
// Cleaning before the value is stored makes a read from memory give the same text as a later read
// from the file.
DefaultsValue withValidUtf8(DefaultsValue value) {
  if (auto* s = std::get_if<std::string>(&value)) {
    *s = validUtf8(std::move(*s));
  } else if (auto* strings = std::get_if<std::vector<std::string>>(&value)) {
    for (auto& item : *strings) item = validUtf8(std::move(item));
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

// The file as read: missing (or not in a trusted folder), a JSON object, corrupt (not JSON,
// too large), unreadable (permissions, a read error), or not ours (a folder, a device, a link
// to something other than a regular file of this user: read as empty and never written).
struct FileDefaultsStore::FileContents {
  enum class State { missing, valid, corrupt, unreadable, notOurs } state = State::missing;
  // Stays empty in every state but valid, so callers may take it without checking the state first.
  nlohmann::json object = nlohmann::json::object();
  Stamp stamp;
  uint64_t fingerprint = 0;  // of a corrupt file's text
  int error = 0;             // why an unreadable file could not be read
};

// Defined here so that the header needs no JSON type.
struct FileDefaultsStore::Cache {
  // The file's object as last read or written.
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

// Defaulted here, where Cache is complete, because the unique_ptr must be able to delete it.
FileDefaultsStore::~FileDefaultsStore() = default;

FileDefaultsStore::Stamp FileDefaultsStore::stampNow() const {
  struct stat info {};
  // A file that cannot be examined gives the default stamp, the same as a missing one.
  if (::stat(path_.c_str(), &info) != 0) return {};
  return {true, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<int64_t>(info.st_size), static_cast<uint64_t>(info.st_ino)};
}

// Changes nothing on disk and takes no lock; callers that act on the result hold the file lock
// themselves.
FileDefaultsStore::FileContents FileDefaultsStore::readFile() const {
  FileContents result;
  // A folder that fails the check looks like a missing file, so reads give nothing. Update
  // therefore has to check the folder itself before it writes.
  if (!trustedDirectory(path_.parent_path())) return result;
  platform::ReadResult read = readBounded(path_, kMaxFileBytes);
  result.stamp = {read.size >= 0, read.mtimeNs, read.size, read.inode};
  switch (read.status) {
    case ReadStatus::missing:
      return result;
    case ReadStatus::notOurs:
      result.state = FileContents::State::notOurs;
      return result;
    case ReadStatus::failed:
      // What we cannot read may hold the user's settings: never written over.
      result.state = FileContents::State::unreadable;
      result.error = read.error;
      return result;
    case ReadStatus::tooLarge:
      result.state = FileContents::State::corrupt;
      return result;
    case ReadStatus::ok:
      break;
  }
  // A file of zero length counts as missing rather than corrupt: it holds nothing worth setting
  // aside. Its stamp is kept all the same.
  if (read.text.empty()) return result;
  if (auto parsed = parseDefaultsFile(read.text)) {
    result.state = FileContents::State::valid;
    result.object = std::move(*parsed);
    return result;
  }
  result.state = FileContents::State::corrupt;
  // A file over the size limit never gets this far and keeps fingerprint 0, so it is told apart by
  // its stamp.
  result.fingerprint = fingerprint(read.text);
  return result;
}

bool FileDefaultsStore::setAside(const FileContents& seen) {
  // Another process may have set it aside or replaced it meanwhile.
  const FileContents now = readFile();
  // If the file is now valid or gone, there is nothing left to set aside and the caller may go on;
  // if it is damaged in a new way, the caller must not replace it.
  if (now.state != seen.state || !(now.stamp == seen.stamp) || now.fingerprint != seen.fingerprint)
    return now.state == FileContents::State::valid || now.state == FileContents::State::missing;
  // The rename acts on the file that writes would replace, not on a symbolic link leading to it.
  const auto target = platform::writeTarget(path_);
  if (target.empty()) return false;
  // The same corrupt content is kept once, however many processes find it; an unreadable file
  // is known by its identity.
  const uint64_t id = seen.fingerprint != 0
                          ? seen.fingerprint
                          : seen.stamp.inode * 1000003u ^ static_cast<uint64_t>(seen.stamp.mtimeNs) ^
                                static_cast<uint64_t>(seen.stamp.size);
  // The prefix takes 9 characters, the hex digits 16 and the terminator 1, so 26 of the 32 bytes
  // are used.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".corrupt-%016llx", static_cast<unsigned long long>(id));
  auto aside = target;
  aside += suffix;
  const std::string what = seen.state == FileContents::State::unreadable
                               ? std::string("읽을 수 없는 설정 파일 (") +
                                     std::strerror(seen.error) + ") "
                               : std::string("읽을 수 없는 설정 파일 ");
  // A rename needs no free space and never leaves a partial copy.
  if (::rename(target.c_str(), aside.c_str()) != 0) {
    log_.write("Sorim 설정: " + what + path_.string() + " 을(를) 따로 보관하지 못해 그대로 둡니다 (" +
               std::strerror(errno) + ")");
    return false;
  }
  log_.write("Sorim 설정: " + what + path_.string() + " 을(를) 기본값으로 읽고 " +
             aside.string() + " 에 보관했습니다");
  return true;
}

void FileDefaultsStore::refresh() {
  // Taken before the read, so a change that lands between the two leaves an older stamp here and
  // the next call reads again.
  const Stamp now = stampNow();
  // The loaded_ test matters for a missing file, whose stamp equals the initial one.
  if (loaded_ && now == stamp_) return;
  FileContents read = readFile();
  if (read.state == FileContents::State::notOurs) reportNotOurs();
  const bool damaged = read.state == FileContents::State::corrupt ||
                       read.state == FileContents::State::unreadable;
  if (damaged && !(now == corruptSeen_)) {
    // Noted before the lock is tried, so reads wait for the lock at most once in a row for the
    // same damaged version.
    corruptSeen_ = now;
    const platform::FileLock fileLock(path_, lockWaitSeconds_);
    // Without the lock the file stays where it is and reads as empty; the next update tries again
    // to set it aside.
    if (fileLock.locked()) setAside(read);
  }
  cache_->contents = std::move(read.object);
  stamp_ = now;
  loaded_ = true;
}

std::optional<DefaultsValue> FileDefaultsStore::value(std::string_view key) {
  std::lock_guard lock(mutex_);
  refresh();
  // An entry holding none marks a removal and hides the file's value. With {"a": 1} in the file
  // and a pending removal of a, the read gives none.
  if (auto pending = cache_->overlay.find(key); pending != cache_->overlay.end()) {
    if (!pending->second) return std::nullopt;
    return fromJson(*pending->second);
  }
  auto it = cache_->contents.find(key);
  if (it == cache_->contents.end()) return std::nullopt;
  return fromJson(*it);
}

void FileDefaultsStore::reportNotOurs() {
  if (notOursReported_) return;
  notOursReported_ = true;
  log_.write("Sorim 설정: " + path_.string() +
             " 이(가) 우리 일반 파일이 아닌 곳을 가리켜 그대로 두고, 설정은 메모리에만 둡니다");
}

void FileDefaultsStore::reportWriteFailure(const std::string& why) {
  // Only the first failure is logged, even if later ones have other reasons. The log is called
  // with mutex_ held, so it must not call back into this store.
  if (writeFailureReported_) return;
  writeFailureReported_ = true;
  log_.write("Sorim 설정: " + path_.string() + " 에 저장하지 못해 (" + why +
             ") 바뀐 설정은 이 프로세스가 끝날 때까지만 유지됩니다");
}

void FileDefaultsStore::update(const std::string& key, std::optional<DefaultsValue> value) {
  std::lock_guard lock(mutex_);
  // Kept in memory first: a write that fails still holds for this process.
  auto& overlay = cache_->overlay;
  overlay.insert_or_assign(key, value ? std::optional(toJson(*value)) : std::nullopt);
  try {
    const auto dir = path_.parent_path();
    // Comes before the folder check, which fails for a folder that does not exist.
    if (!platform::makeFolders(dir)) return reportWriteFailure("폴더를 만들 수 없음");
    if (!trustedDirectory(dir)) return reportWriteFailure("다른 사용자가 쓸 수 있는 폴더");
    const platform::FileLock fileLock(path_, lockWaitSeconds_);
    if (!fileLock.locked()) return reportWriteFailure("잠글 수 없음");
    platform::removeStaleTemporaries(path_);
    // Another process may have written since we last looked: start from the file as it is now.
    FileContents current = readFile();
    if (current.state == FileContents::State::notOurs) return reportNotOurs();
    if (current.state == FileContents::State::corrupt ||
        current.state == FileContents::State::unreadable) {
      // Never replace the only copy of what it held.
      if (!setAside(current)) return reportWriteFailure("읽을 수 없는 파일을 보관하지 못함");
      // Setting aside also succeeds when another process has put a valid file in place meanwhile,
      // and that file's values must be merged, not lost.
      current = readFile();
      if (current.state != FileContents::State::valid &&
          current.state != FileContents::State::missing)
        return reportWriteFailure("읽을 수 없는 파일을 보관하지 못함");
    }
    nlohmann::json contents = std::move(current.object);
    // Only keys changed here are touched. A file with {"a": 1, "b": 2} and an overlay that removes
    // b and sets c to 3 give {"a": 1, "c": 3}.
    for (const auto& [name, pending] : overlay) {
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
    // Must follow the successful write: cleared any earlier, a failure would lose the pending
    // changes.
    overlay.clear();
    cache_->contents = std::move(contents);
    // Taken while the file lock is still held, so the next read recognises this store's own write
    // and does not parse it again.
    stamp_ = stampNow();
    loaded_ = true;
  } catch (const std::exception& error) {
    // The overlay still has the change, so callers of set and remove see no exception from the
    // write and read back the new value.
    reportWriteFailure(error.what());
  }
}

void FileDefaultsStore::set(std::string_view key, DefaultsValue v) {
  update(validUtf8(std::string(key)), withValidUtf8(std::move(v)));
}

void FileDefaultsStore::remove(std::string_view key) {
  update(validUtf8(std::string(key)), std::nullopt);
}

}  // namespace sorim::platform
