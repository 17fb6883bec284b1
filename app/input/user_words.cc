/*
 * Turns the bytes of the word file into a lexicon and adds new words to those bytes. Reading goes
 * through a bounded read, a filter for unusable lines and the lexicon's parser, and ends in a
 * status, a lexicon and a stamp. Adding takes the lock first, then reads, merges and writes, so
 * the merge starts from what the file holds at that moment. Exceptions in reading, adding and
 * saving become result values, so callers check the status or flag.
 */
#include "app/input/user_words.h"

#include <cerrno>

#include "platform/xdg_dirs.h"
#include "text/split.h"
#include "text/utf8.h"

namespace sorim::UserWords {
namespace {

Contents parse(platform::ReadResult read) {
  Contents contents;
  // Stamped whatever the status, so UserDictionary::load can skip an unreadable file too until its
  // stamp changes.
  contents.stamp = platform::stampOf(read);
  switch (read.status) {
    case platform::ReadStatus::missing:
      contents.status = ReadStatus::missing;
      return contents;
    case platform::ReadStatus::ok:
      contents.status = ReadStatus::ok;
      contents.lexicon = UserLexicon::fromText(readableText(read.text));
      return contents;
    default:
      break;
  }
  contents.status = ReadStatus::unreadable;
  return contents;
}

}  // namespace

std::string readableText(std::string_view fileText) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (fileText.starts_with(kByteOrderMark)) fileText.remove_prefix(kByteOrderMark.size());
  if (utf8::isValid(fileText)) return std::string(fileText);
  std::string text;
  text.reserve(fileText.size());
  // Keeps valid lines and ends each with a line break, even a last line that had none: "a", a bad
  // line and an unterminated "b" give "a\nb\n".
  while (!fileText.empty()) {
    const size_t end = fileText.find('\n');
    const std::string_view line = fileText.substr(0, end);
    if (utf8::isValid(line)) {
      text += line;
      text += '\n';
    }
    if (end == std::string_view::npos) break;
    fileText.remove_prefix(end + 1);
  }
  return text;
}

std::filesystem::path filePath() { return xdg::dataFolder() / "user-words.txt"; }

Contents read(const std::filesystem::path& file) {
  try {
    return parse(platform::readBounded(file, kMaxFileBytes));
  } catch (...) {  // std::bad_alloc while parsing
    // Unreadable, not missing: UserDictionary::load then does not go on to save.
    return {UserLexicon(), ReadStatus::unreadable, {}};
  }
}

std::string mergedText(std::string_view fileText, const std::vector<std::string>& words) {
  std::string text(fileText);
  if (text.empty()) {
    text = UserLexicon::kHeader;
    text += '\n';
  } else if (text.back() != '\n') {
    text += '\n';
  }
  UserLexicon present = UserLexicon::fromText(readableText(fileText));
  for (const auto& word : words) {
    const std::string_view line = UserLexicon::wordOfLine(word);
    // A word with a line break inside would become two entries.
    if (line.empty() || line.find('\n') != std::string_view::npos || present.contains(line))
      continue;
    // Added here as well, so a word given twice in one call is appended once.
    present.add(line);
    text += line;
    text += '\n';
  }
  return text;
}

AddResult addWords(const std::filesystem::path& file, const std::vector<std::string>& words,
                   const platform::FileStamp& known, double lockWaitSeconds) {
  AddResult result;
  try {
    if (!platform::makeFolders(file.parent_path())) {
      result.status = read(file).status;
      result.error = errno ? errno : ENOTDIR;
      return result;
    }
    const platform::FileLock lock(file, lockWaitSeconds);
    if (!lock.locked()) {
      result.status = read(file).status;
      // Only a busy lock makes UserDictionary::save schedule a retry; other lock errors are
      // returned in error.
      result.lockBusy = lock.error() == EWOULDBLOCK;
      if (!result.lockBusy) result.error = lock.error();
      return result;
    }
    platform::ReadResult current = platform::readBounded(file, kMaxFileBytes);
    // Lines that are not UTF-8 are kept byte for byte; only a file that cannot be read whole
    // (or is not a regular file of ours) is never written.
    const bool valid = current.status == platform::ReadStatus::missing ||
                       current.status == platform::ReadStatus::ok;
    if (!valid) {
      result.status = ReadStatus::unreadable;
      return result;
    }
    result.status = current.status == platform::ReadStatus::ok ? ReadStatus::ok
                                                               : ReadStatus::missing;
    const bool changed = !(platform::stampOf(current) == known);
    const std::string text = mergedText(current.text, words);
    // When the file already holds every word, nothing is written and the call still counts as
    // saved.
    if (text != current.text) {
      if (const int error = platform::writeAtomically(file, text, 0644); error != 0) {
        result.error = error;
        return result;
      }
    }
    result.saved = true;
    result.stamp = platform::stampOf(file);
    if (changed) result.lexicon = UserLexicon::fromText(readableText(text));
  } catch (...) {  // std::bad_alloc
    // Parsing the lexicon can throw after the write; the caller then keeps its words, and the next
    // merge skips those already present.
    result.saved = false;
  }
  return result;
}

// Replaces the whole content without merging; UserDictionary::open calls it only when it finds no
// file.
bool save(const UserLexicon& lexicon, const std::filesystem::path& file) {
  try {
    return platform::writeAtomically(file, lexicon.text(), 0644) == 0;
  } catch (...) {
    return false;
  }
}

void removeStaleTemporaries(const std::filesystem::path& file) {
  platform::removeStaleTemporaries(file);
}

}  // namespace sorim::UserWords
