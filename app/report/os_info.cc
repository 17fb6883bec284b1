#include "app/report/os_info.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>
#include <map>

namespace sorim {
namespace {

// The value of one assignment: unquoted, or in single or double quotes (backslash escapes
// inside double quotes, as the shell reads them).
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      out += value[++i];
    } else if (quote == 0 && (c == ' ' || c == '\t')) {
      break;
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string, std::less<>> assignments(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    values[std::string(line.substr(0, equals))] = unquote(line.substr(equals + 1));
  }
  return values;
}

std::optional<std::string> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string osDescription(std::optional<std::string_view> osRelease, std::string_view kernelRelease) {
  if (!osRelease) return "Linux " + std::string(kernelRelease);
  const auto values = assignments(*osRelease);
  const auto name = values.find("NAME");
  std::string out = name != values.end() && !name->second.empty() ? name->second : "Linux";
  if (const auto version = values.find("VERSION_ID");
      version != values.end() && !version->second.empty())
    out += " " + version->second;
  return out;
}

std::string currentOsDescription() {
  utsname system{};
  const std::string kernel = ::uname(&system) == 0 ? system.release : "?";
  auto text = readFile("/etc/os-release");
  if (!text) text = readFile("/usr/lib/os-release");
  if (!text) return osDescription(std::nullopt, kernel);
  return osDescription(*text, kernel);
}

}  // namespace sorim
