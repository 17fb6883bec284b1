/*
 * Turns the outcome of loading the word lists into a verdict and a one-line message. describe
 * skips the lists that were read and puts the counts last, so they appear even without a problem.
 */
#include "engine/langid/load_report.h"

namespace sorim {

std::string toString(ListFile::State state) {
  switch (state) {
    case ListFile::State::read:
      return "read";
    case ListFile::State::missing:
      return "missing";
    case ListFile::State::unreadable:
      return "unreadable";
    case ListFile::State::notUtf8:
      return "not valid UTF-8";
  }
  return "read";
}

// A compiled model passes without a look at files or counts. Otherwise an empty file list gets
// through the loop, and the three counts decide.
bool LoadReport::ok() const {
  if (fromCompiledModel) return true;
  for (const auto& file : files)
    if (file.state != ListFile::State::read) return false;
  return korean > 0 && english > 0 && koreanSuffix > 0;
}

std::string LoadReport::describe() const {
  std::string out = "word lists: ";
  bool problem = false;
  for (const auto& file : files) {
    if (file.state == ListFile::State::read) continue;
    if (problem) out += "; ";
    problem = true;
    out += file.path.filename().string() + " " + toString(file.state);
    // A bad list reads like "en.txt not valid UTF-8 at byte 12, read as empty (/r/en.txt)".
    if (file.invalidByte) out += " at byte " + std::to_string(*file.invalidByte);
    if (file.state == ListFile::State::notUtf8) out += ", read as empty";
    out += " (" + file.path.string() + ")";
  }
  if (problem) out += "; ";
  out += "learned korean " + std::to_string(korean) + ", english " + std::to_string(english) +
         ", korean suffixes " + std::to_string(koreanSuffix) + " entries";
  return out;
}

}  // namespace sorim
