// Splitting text into lines and pieces, as our file formats and reports need.
// Example: split("a  b", ' ') == {"a", "", "b"}.
#pragma once

#include <string_view>
#include <vector>

namespace sorim::text {

// The pieces between separators, empty pieces kept.
inline std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t end; (end = s.find(separator, start)) != std::string_view::npos; start = end + 1)
    pieces.push_back(s.substr(start, end - start));
  pieces.push_back(s.substr(start));
  return pieces;
}

// Calls f(line, number) for every line of the text (split at LF; numbers from 1). A final line
// feed does not start another line.
template <typename F>
void forEachLine(std::string_view s, F&& f) {
  size_t start = 0;
  for (size_t number = 1; start < s.size(); ++number) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    f(s.substr(start, end - start), number);
    start = end + 1;
  }
}

}  // namespace sorim::text
