// The user dictionary file: where it lives, reading it and writing it. The file is UTF-8 with a
// header line and one word per line; it is written aside and renamed into place, so a reader
// never sees half a file.
// Example: UserWords::save(lexicon, UserWords::filePath()) then UserWords::read(UserWords::filePath()).
#pragma once

#include <filesystem>

#include "engine/typing/user_lexicon.h"

namespace sorim::UserWords {

// $XDG_DATA_HOME/sorim/user-words.txt, or ~/.local/share/sorim/user-words.txt.
std::filesystem::path filePath();

enum class ReadStatus {
  ok,          // read and parsed
  missing,     // no file: an empty lexicon
  unreadable,  // the file exists but cannot be read, or is not UTF-8: an empty lexicon
};

struct Contents {
  UserLexicon lexicon;
  ReadStatus status = ReadStatus::missing;
};

Contents read(const std::filesystem::path& file);

// Writes the lexicon's text, creating the folder; false when it could not be written (the
// previous file then stays as it was).
[[nodiscard]] bool save(const UserLexicon& lexicon, const std::filesystem::path& file);

}  // namespace sorim::UserWords
