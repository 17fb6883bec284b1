// The user dictionary file: where it lives, reading it and adding learned words to it. The file
// is UTF-8 with a header line and one word per line, and it is the user's: adding words appends
// lines and keeps every other line as it is (comments, and lines the parser rejects). Writes go
// aside and are renamed into place under a lock shared by every process of the user, so a reader
// never sees half a file and two processes never lose each other's words.
// Example: UserWords::addWords(UserWords::filePath(), {"소림"}, {}) then
// UserWords::read(UserWords::filePath()).lexicon.contains("소림").
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/typing/user_lexicon.h"
#include "platform/file_io.h"

namespace sorim::UserWords {

// A larger file is not read (nor written): about a million short words.
inline constexpr size_t kMaxFileBytes = 8 * 1024 * 1024;
// How long a save waits for another process's lock, unless told otherwise.
inline constexpr double kLockWaitSeconds = 0.5;

// $XDG_DATA_HOME/sorim/user-words.txt, or ~/.local/share/sorim/user-words.txt.
std::filesystem::path filePath();

enum class ReadStatus {
  ok,          // read and parsed (a byte-order mark and lines that are not UTF-8 skipped)
  missing,     // no file: an empty lexicon
  unreadable,  // the file exists but cannot be read, is too large or is not a regular file of
               // this user (a folder, a pipe, a link elsewhere): an empty lexicon
};

struct Contents {
  UserLexicon lexicon;
  ReadStatus status = ReadStatus::missing;
  platform::FileStamp stamp;  // of the file read
};

// Never blocks on a pipe, never throws, reads at most kMaxFileBytes.
Contents read(const std::filesystem::path& file);

// The part of a file's text the parser reads: without a leading byte-order mark and without the
// lines that are not valid UTF-8.
std::string readableText(std::string_view fileText);

// The file's text with each word it does not hold yet appended on a line of its own; every other
// line is kept byte for byte (lines that are not UTF-8 too). A missing file (empty text) starts
// with the header line.
std::string mergedText(std::string_view fileText, const std::vector<std::string>& words);

struct AddResult {
  bool saved = false;  // the words are in the file
  ReadStatus status = ReadStatus::missing;  // of the file as found
  // The file's words after the save when the file was not the one `known` describes (another
  // process or the user changed it); none when the caller's lexicon plus the words is current.
  std::optional<UserLexicon> lexicon;
  platform::FileStamp stamp;  // of the file after the save
  bool lockBusy = false;  // another process held the lock for longer than the wait
  int error = 0;          // errno of a folder or a write that failed (a read-only folder)
};

// Adds the words to the file under the lock, re-reading it first. Nothing is written when the
// file is unreadable (its words would be lost) or the lock is not had within lockWaitSeconds.
AddResult addWords(const std::filesystem::path& file, const std::vector<std::string>& words,
                   const platform::FileStamp& known, double lockWaitSeconds = kLockWaitSeconds);

// Writes the lexicon as a new file, creating the folder; false when it could not be written (the
// previous file then stays as it was).
[[nodiscard]] bool save(const UserLexicon& lexicon, const std::filesystem::path& file);

// Removes the temporary files interrupted saves left beside the file (never waits for a lock).
void removeStaleTemporaries(const std::filesystem::path& file);

}  // namespace sorim::UserWords
