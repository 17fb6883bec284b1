#include "app/input/user_words.h"

#include "platform/xdg_dirs.h"
#include "text/split.h"
#include "text/utf8.h"

namespace sorim::UserWords {
namespace {

Contents parse(platform::ReadResult read) {
  Contents contents;
  contents.stamp = platform::stampOf(read);
  switch (read.status) {
    case platform::ReadStatus::missing:
      contents.status = ReadStatus::missing;
      return contents;
    case platform::ReadStatus::ok:
      if (!utf8::isValid(read.text)) break;
      contents.status = ReadStatus::ok;
      contents.lexicon = UserLexicon::fromText(read.text);
      return contents;
    default:
      break;
  }
  contents.status = ReadStatus::unreadable;
  return contents;
}

}  // namespace

std::filesystem::path filePath() { return xdg::dataFolder() / "user-words.txt"; }

Contents read(const std::filesystem::path& file) {
  try {
    return parse(platform::readBounded(file, kMaxFileBytes));
  } catch (...) {  // std::bad_alloc while parsing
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
  UserLexicon present = UserLexicon::fromText(fileText);
  for (const auto& word : words) {
    const std::string_view line = UserLexicon::wordOfLine(word);
    if (line.empty() || line.find('\n') != std::string_view::npos || present.contains(line))
      continue;
    present.add(line);
    text += line;
    text += '\n';
  }
  return text;
}

AddResult addWords(const std::filesystem::path& file, const std::vector<std::string>& words,
                   const platform::FileStamp& known) {
  AddResult result;
  try {
    if (!platform::makeFolders(file.parent_path())) {
      result.status = ReadStatus::unreadable;
      return result;
    }
    const platform::FileLock lock(file, kLockWaitSeconds);
    if (!lock.locked()) {
      result.status = read(file).status;
      return result;
    }
    platform::removeStaleTemporaries(file);
    platform::ReadResult current = platform::readBounded(file, kMaxFileBytes);
    const bool valid = current.status == platform::ReadStatus::missing ||
                       (current.status == platform::ReadStatus::ok && utf8::isValid(current.text));
    if (!valid) {
      result.status = ReadStatus::unreadable;
      return result;
    }
    result.status = current.status == platform::ReadStatus::ok ? ReadStatus::ok
                                                               : ReadStatus::missing;
    const bool changed = !(platform::stampOf(current) == known);
    const std::string text = mergedText(current.text, words);
    if (text != current.text) {
      if (platform::writeAtomically(file, text, 0644) != 0) return result;
    }
    result.saved = true;
    result.stamp = platform::stampOf(file);
    if (changed) result.lexicon = UserLexicon::fromText(text);
  } catch (...) {  // std::bad_alloc
    result.saved = false;
  }
  return result;
}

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
