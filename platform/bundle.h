// The program's bundle: the directory of the executable, with Info.plist and Resources/ beside
// it (the build tree has the same shape as an installed program).
// Example: Bundle::load("/opt/sorim").string("CFBundleIdentifier").
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorim::platform {

class Bundle {
 public:
  // Reads directory/Info.plist (an XML property list). A missing or malformed file, or one
  // holding a NUL character, gives a bundle whose keys are all absent.
  static Bundle load(const std::filesystem::path& directory);
  // A bundle at the directory whose Info.plist holds the text.
  static Bundle fromXml(const std::filesystem::path& directory, std::string_view xml);
  // The bundle of the running program.
  static Bundle main();

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path resourcesDirectory() const { return directory_ / "Resources"; }

  // Top-level values of Info.plist; none when absent or of another type.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<int64_t> integer(const std::string& key) const;
  std::optional<std::string> identifier() const { return string("CFBundleIdentifier"); }

 private:
  std::filesystem::path directory_;
  std::map<std::string, std::variant<std::string, int64_t>> values_;
};

}  // namespace sorim::platform
