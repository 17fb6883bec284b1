#include "app/update/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "app/update/bundle_paths.h"

namespace sorim {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// What the first pass remembers of an entry. The second pass relies on the comparison to notice a
// changed kind or link target.
struct Entry {
  BundlePathKind kind;
  std::string target;  // links only
  bool operator==(const Entry&) const = default;
};

enum class Format { zip, tarGz };

// The two formats a release comes in, told by their first bytes: a zip opens with a local file
// header ("PK\3\4"), a tar.gz with the gzip header (1f 8b, deflate, no reserved flags). Each is
// read by its own reader only, so that no other reader ever looks at the bytes.
std::optional<Format> formatOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[4] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  if (std::memcmp(head, "PK\3\4", 4) == 0) return Format::zip;
  if (head[0] == 0x1f && head[1] == 0x8b && head[2] == 8 && (head[3] & 0xe0) == 0)
    return Format::tarGz;
  return std::nullopt;
}

// A zip's directory of entries sits at its end and is read whole before the first entry, so its
// size is judged first, from its end record, before the zip reader ever sees it (which would hold
// every entry the directory lists in memory). The reader looks for the end record in the last
// 16 KiB; each one there must list at most maxEntries entries in at most kMaxDirectoryRecord bytes
// each, and none may point to a zip64 record (whose directory could start anywhere).
constexpr std::uint64_t kEndRecordSearch = 16 * 1024;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kMaxDirectoryRecord = 512;

std::uint32_t littleEndian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::optional<ExtractProblem> zipDirectoryProblem(const fs::path& file, const ExtractLimits& limits) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(file, error);
  if (error) return ExtractProblem{"cannot read " + file.string()};
  const std::uint64_t tail = std::min(size, kEndRecordSearch);
  std::string bytes(static_cast<size_t>(tail), '\0');
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size - tail));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(tail)))
    return ExtractProblem{"cannot read " + file.string()};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::uint64_t at = 0; at + kEndRecordSize <= tail; ++at) {
    if (std::memcmp(data + at, "PK\5\6", 4) != 0) continue;
    if (at >= kZip64LocatorSize && std::memcmp(data + at - kZip64LocatorSize, "PK\6\7", 4) == 0)
      return ExtractProblem{"a zip64 archive"};
    const std::uint64_t entries = std::max(littleEndian(data + at + 8, 2), littleEndian(data + at + 10, 2));
    const std::uint64_t directory = littleEndian(data + at + 12, 4);
    if (entries > limits.maxEntries)
      return ExtractProblem{"the zip's directory lists more than " + std::to_string(limits.maxEntries) +
                            " entries"};
    if (directory > limits.maxEntries * kMaxDirectoryRecord)
      return ExtractProblem{"the zip's directory is larger than " +
                            std::to_string(limits.maxEntries) + " entries need"};
  }
  return std::nullopt;
}

Reader openReader(const fs::path& file, Format format) {
  Reader reader(archive_read_new(), archive_read_free);
  if (!reader) return reader;
  if (format == Format::zip) {
    archive_read_support_format_zip_seekable(reader.get());
  } else {
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
  }
  if (archive_read_open_filename(reader.get(), file.c_str(), 1 << 16) != ARCHIVE_OK)
    reader.reset();
  return reader;
}

// libarchive's words and, when it has one, the system's reason ("Write failed: No space left on
// device").
std::string errorOf(struct archive* a) {
  const char* text = archive_error_string(a);
  std::string reason = text ? text : "unknown archive error";
  // Positive numbers are system error codes; libarchive's own general error is negative and has no
  // system text.
  if (const int number = archive_errno(a); number > 0) {
    const std::string system = std::strerror(number);
    if (reason.find(system) == std::string::npos) reason += ": " + system;
  }
  return reason;
}

// The first call converts the name to the current locale and gives null when it cannot; the UTF-8
// form is then tried.
const char* pathOf(struct archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  return path ? path : archive_entry_pathname_utf8(entry);
}

// The entry's plain path and what it is, or why it is refused.
std::variant<std::pair<std::string, Entry>, ExtractProblem> describe(struct archive_entry* header) {
  const char* raw = pathOf(header);
  if (!raw) return ExtractProblem{"an entry has no path"};
  auto path = plainRelativePath(raw);
  if (!path) return ExtractProblem{std::string("path leaves the folder: ") + raw};
  // A hard link can carry the file type of a regular file, so the switch below would let it
  // through.
  if (archive_entry_hardlink(header)) return ExtractProblem{std::string("hard link: ") + raw};
  Entry entry{BundlePathKind::file, {}};
  switch (archive_entry_filetype(header)) {
    case AE_IFREG:
      break;
    case AE_IFDIR:
      entry.kind = BundlePathKind::folder;
      break;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(header);
      if (!target) target = archive_entry_symlink_utf8(header);
      entry.kind = BundlePathKind::link;
      // A link without a target gets an empty one, which linkStaysInside refuses later.
      entry.target = target ? target : "";
      break;
    }
    default:
      return ExtractProblem{std::string("not a file, folder or link: ") + raw};
  }
  // "./" reduces to an empty path, meaning the top folder itself; a file or link cannot take that
  // place.
  if (path->empty() && entry.kind != BundlePathKind::folder)
    return ExtractProblem{std::string("entry without a name: ") + raw};
  return std::pair{std::move(*path), std::move(entry)};
}

bool wanted(const std::string& path, const ExtractLimits& limits) {
  if (limits.onlyFolder.empty()) return !path.empty();
  // The added slash keeps siblings out: for "Sorim.app", "Sorim.app/Info.plist" matches and
  // "Sorim.app.old/x" does not.
  return path == limits.onlyFolder || path.starts_with(limits.onlyFolder + "/");
}

// Reads every header and decides; fills entries (by plain path, "" being the top folder).
std::optional<ExtractProblem> inspect(const fs::path& archiveFile, Format format,
                                      const ExtractLimits& limits,
                                      std::map<std::string, Entry>& entries) {
  Reader reader = openReader(archiveFile, format);
  if (!reader) return ExtractProblem{"cannot open " + archiveFile.string()};
  struct archive_entry* header = nullptr;
  std::uint64_t count = 0, declared = 0;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &header);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return ExtractProblem{errorOf(reader.get())};
    if (++count > limits.maxEntries)
      return ExtractProblem{"more than " + std::to_string(limits.maxEntries) + " entries"};
    if (archive_entry_size_is_set(header) && archive_entry_size(header) > 0)
      declared += static_cast<std::uint64_t>(archive_entry_size(header));
    if (declared > limits.maxBytes)
      return ExtractProblem{"entries larger than " + std::to_string(limits.maxBytes) + " bytes"};
    auto described = describe(header);
    if (auto* problem = std::get_if<ExtractProblem>(&described)) return *problem;
    auto& [path, entry] = std::get<std::pair<std::string, Entry>>(described);
    auto [it, inserted] = entries.emplace(path, entry);
    if (!inserted && !(it->second.kind == BundlePathKind::folder && entry.kind == BundlePathKind::folder))
      return ExtractProblem{"two entries for " + path};
    if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) return ExtractProblem{errorOf(reader.get())};
  }

  auto kindOf = [&](const std::string& path) -> std::optional<BundlePathKind> {
    auto it = entries.find(path);
    if (it == entries.end()) return std::nullopt;
    return it->second.kind;
  };
  for (const auto& [path, entry] : entries) {
    for (fs::path up = fs::path(path).parent_path(); !up.empty(); up = up.parent_path()) {
      const auto kind = kindOf(up.generic_string());
      if (kind && *kind != BundlePathKind::folder)
        return ExtractProblem{"path passes through a link or file: " + path};
    }
    if (entry.kind == BundlePathKind::link && !linkStaysInside(path, entry.target, kindOf))
      return ExtractProblem{"link points outside the folder or through a link: " + path};
  }
  return std::nullopt;
}

// The count in written runs on across entries, so the limit covers the whole archive rather than
// one file. A block is counted before it is written.
std::optional<ExtractProblem> copyData(struct archive* reader, struct archive* writer,
                                       std::uint64_t& written, std::uint64_t maxBytes) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return std::nullopt;
    if (status < ARCHIVE_WARN) return ExtractProblem{errorOf(reader)};
    written += size;
    if (written > maxBytes)
      return ExtractProblem{"entries larger than " + std::to_string(maxBytes) + " bytes"};
    // A short write (a full disk) comes back as a warning; it is a failure all the same.
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
      return ExtractProblem{errorOf(writer)};
  }
}

}  // namespace

std::optional<ExtractProblem> extractArchive(const fs::path& archiveFile, const fs::path& destination,
                                             const ExtractLimits& limits) {
  std::error_code error;
  const fs::path root = fs::canonical(destination, error);
  if (error || !fs::is_directory(root)) return ExtractProblem{"no folder " + destination.string()};

  const auto format = formatOf(archiveFile);
  if (!format) return ExtractProblem{"neither a zip nor a tar.gz archive"};
  if (*format == Format::zip)
    if (auto problem = zipDirectoryProblem(archiveFile, limits)) return problem;
  std::map<std::string, Entry> entries;
  if (auto problem = inspect(archiveFile, *format, limits, entries)) return problem;

  Reader reader = openReader(archiveFile, *format);
  if (!reader) return ExtractProblem{"cannot open " + archiveFile.string()};
  Writer writer(archive_write_disk_new(), archive_write_free);
  if (!writer) return ExtractProblem{"cannot write to " + root.string()};
  // Checked above already; libarchive checks again as it writes. The modes given below are set
  // as they are, whatever the umask.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_PERM);
  struct archive_entry* header = nullptr;
  std::uint64_t written = 0;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &header);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return ExtractProblem{errorOf(reader.get())};
    auto described = describe(header);
    // The archive was read once already; an entry that differs now was changed meanwhile.
    auto* plain = std::get_if<std::pair<std::string, Entry>>(&described);
    if (!plain) return ExtractProblem{"the archive changed while reading"};
    const auto& [path, entry] = *plain;
    const auto seen = entries.find(path);
    if (seen == entries.end() || seen->second != entry)
      return ExtractProblem{"the archive changed while reading"};
    if (!wanted(path, limits)) continue;
    const std::string full = (root / path).string();
    archive_entry_set_pathname(header, full.c_str());
    archive_entry_set_uid(header, 0);
    archive_entry_set_gid(header, 0);
    const bool executable = (archive_entry_perm(header) & 0111) != 0;
    archive_entry_set_perm(header, entry.kind == BundlePathKind::folder || executable ? 0755 : 0644);
    if (archive_write_header(writer.get(), header) != ARCHIVE_OK)
      return ExtractProblem{errorOf(writer.get())};
    if (auto problem = copyData(reader.get(), writer.get(), written, limits.maxBytes)) return problem;
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return ExtractProblem{errorOf(writer.get())};
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return ExtractProblem{errorOf(writer.get())};
  return std::nullopt;
}

}  // namespace sorim
