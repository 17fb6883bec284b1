// What the scenario-file tests share: the files of a folder, quoted values, and test names.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorim::testing {

// The .txt files of the folder, by name.
inline std::vector<std::string> scenarioFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The text between the first and the last double quote, with \n and \t read as line feed and tab.
inline std::optional<std::string> quotedValue(const std::string& s) {
  const auto first = s.find('"');
  const auto last = s.rfind('"');
  if (first == std::string::npos || last == first) return std::nullopt;
  std::string value;
  for (size_t i = first + 1; i < last; ++i) {
    if (s[i] == '\\' && i + 1 < last && (s[i + 1] == 'n' || s[i + 1] == 't')) {
      value += s[++i] == 'n' ? '\n' : '\t';
    } else {
      value += s[i];
    }
  }
  return value;
}

// A test name from a scenario file name: its stem with every other character than a letter or
// digit turned into "_".
inline std::string scenarioName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.size() - 4);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace sorim::testing
