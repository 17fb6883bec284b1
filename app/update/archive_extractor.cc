#include "app/update/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace sorim {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

struct Entry {
  enum class Kind { file, folder, link } kind;
  std::string target;  // links only
};

Reader openReader(const fs::path& file) {
  Reader reader(archive_read_new(), archive_read_free);
  if (!reader) return reader;
  archive_read_support_format_zip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  if (archive_read_open_filename(reader.get(), file.c_str(), 1 << 16) != ARCHIVE_OK)
    reader.reset();
  return reader;
}

std::string errorOf(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i) path += '/';
    path += parts[i];
  }
  return path;
}

// The entry's path without "." and empty components; none when it is absolute or has "..".
std::optional<std::string> normalisedPath(std::string_view raw) {
  if (raw.empty() || raw.front() == '/') return std::nullopt;
  std::vector<std::string> kept;
  for (auto& part : split(raw)) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") kept.push_back(std::move(part));
  }
  return join(kept, kept.size());
}

const char* pathOf(struct archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  return path ? path : archive_entry_pathname_utf8(entry);
}

// Reads every header and decides; fills entries (by normalised path, "" being the top folder).
std::optional<ExtractProblem> inspect(const fs::path& archiveFile,
                                      std::map<std::string, Entry>& entries) {
  Reader reader = openReader(archiveFile);
  if (!reader) return ExtractProblem{"cannot open " + archiveFile.string()};
  struct archive_entry* header = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &header);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return ExtractProblem{errorOf(reader.get())};
    const char* raw = pathOf(header);
    if (!raw) return ExtractProblem{"an entry has no path"};
    const auto path = normalisedPath(raw);
    if (!path) return ExtractProblem{std::string("path leaves the folder: ") + raw};
    if (archive_entry_hardlink(header)) return ExtractProblem{std::string("hard link: ") + raw};
    Entry entry;
    switch (archive_entry_filetype(header)) {
      case AE_IFREG:
        entry.kind = Entry::Kind::file;
        break;
      case AE_IFDIR:
        entry.kind = Entry::Kind::folder;
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(header);
        if (!target) target = archive_entry_symlink_utf8(header);
        entry.kind = Entry::Kind::link;
        entry.target = target ? target : "";
        break;
      }
      default:
        return ExtractProblem{std::string("not a file, folder or link: ") + raw};
    }
    if (path->empty() && entry.kind != Entry::Kind::folder)
      return ExtractProblem{std::string("entry without a name: ") + raw};
    auto [it, inserted] = entries.emplace(*path, entry);
    if (!inserted && !(it->second.kind == Entry::Kind::folder && entry.kind == Entry::Kind::folder))
      return ExtractProblem{"two entries for " + *path};
    archive_read_data_skip(reader.get());
  }

  auto isFolder = [&](const std::string& path) {
    auto it = entries.find(path);
    return it == entries.end() || it->second.kind == Entry::Kind::folder;
  };
  for (const auto& [path, entry] : entries) {
    if (path.empty()) continue;
    const auto parts = split(path);
    for (size_t n = 1; n < parts.size(); ++n)
      if (!isFolder(join(parts, n))) return ExtractProblem{"path passes through a link or file: " + path};
    if (entry.kind != Entry::Kind::link) continue;
    // Walk the target from the link's folder; only its last step may name another link, which is
    // checked in its own turn.
    if (entry.target.empty() || entry.target.front() == '/')
      return ExtractProblem{"link points outside the folder: " + path};
    std::vector<std::string> at(parts.begin(), parts.end() - 1);
    std::vector<std::string> steps;
    for (auto& step : split(entry.target))
      if (!step.empty() && step != ".") steps.push_back(std::move(step));
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == "..") {
        if (at.empty()) return ExtractProblem{"link points outside the folder: " + path};
        at.pop_back();
        continue;
      }
      at.push_back(steps[i]);
      if (i + 1 < steps.size() && !isFolder(join(at, at.size())))
        return ExtractProblem{"link passes through a link or file: " + path};
    }
  }
  return std::nullopt;
}

std::optional<ExtractProblem> copyData(struct archive* reader, struct archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return std::nullopt;
    if (status < ARCHIVE_WARN) return ExtractProblem{errorOf(reader)};
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
      return ExtractProblem{errorOf(writer)};
  }
}

}  // namespace

std::optional<ExtractProblem> extractArchive(const fs::path& archiveFile, const fs::path& destination) {
  std::error_code error;
  const fs::path root = fs::canonical(destination, error);
  if (error || !fs::is_directory(root)) return ExtractProblem{"no folder " + destination.string()};

  std::map<std::string, Entry> entries;
  if (auto problem = inspect(archiveFile, entries)) return problem;

  Reader reader = openReader(archiveFile);
  if (!reader) return ExtractProblem{"cannot open " + archiveFile.string()};
  Writer writer(archive_write_disk_new(), archive_write_free);
  if (!writer) return ExtractProblem{"cannot write to " + root.string()};
  // Checked above already; libarchive checks again as it writes.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_UNLINK);
  struct archive_entry* header = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &header);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return ExtractProblem{errorOf(reader.get())};
    const auto path = normalisedPath(pathOf(header) ? pathOf(header) : "");
    // The archive was read once already; an entry that differs now was changed meanwhile.
    if (!path || !entries.contains(*path)) return ExtractProblem{"the archive changed while reading"};
    if (path->empty()) continue;
    const std::string full = (root / *path).string();
    archive_entry_set_pathname(header, full.c_str());
    if (archive_write_header(writer.get(), header) < ARCHIVE_WARN)
      return ExtractProblem{errorOf(writer.get())};
    if (auto problem = copyData(reader.get(), writer.get())) return problem;
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return ExtractProblem{errorOf(writer.get())};
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return ExtractProblem{errorOf(writer.get())};
  return std::nullopt;
}

}  // namespace sorim
