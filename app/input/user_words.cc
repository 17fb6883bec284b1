#include "app/input/user_words.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/util/utf8.h"
#include "platform/xdg_dirs.h"

namespace sorim::UserWords {

std::filesystem::path filePath() { return xdg::dataFolder() / "user-words.txt"; }

Contents read(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    // A file we cannot even look at is unreadable, not missing.
    return {UserLexicon(), error ? ReadStatus::unreadable : ReadStatus::missing};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return {UserLexicon(), ReadStatus::unreadable};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !utf8::isValid(text)) return {UserLexicon(), ReadStatus::unreadable};
  return {UserLexicon::fromText(text), ReadStatus::ok};
}

bool save(const UserLexicon& lexicon, const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);

  std::string aside = file.parent_path().string();
  aside += "/.";
  aside += file.filename().string();
  aside += ".XXXXXX";
  const int fd = mkstemp(aside.data());
  if (fd < 0) return false;
  const std::string text = lexicon.text();
  size_t written = 0;
  bool ok = true;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(aside.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(aside.c_str());
  return ok;
}

}  // namespace sorim::UserWords
