/*
 * Works on the text of paths and never asks the disk: plainRelativePath yields the form used as
 * map keys, and linkStaysInside walks a target from there, learning the kinds of its steps from
 * the caller.
 */
#include "app/update/bundle_paths.h"

#include <filesystem>
#include <vector>

namespace sorim {

namespace fs = std::filesystem;

std::optional<std::string> plainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  const fs::path given{std::string(path)};
  // Checked before normalising, which would turn "a/../b" into "b" and hide the step.
  for (const auto& part : given)
    if (part == "..") return std::nullopt;
  std::string plain = given.lexically_normal().generic_string();
  while (!plain.empty() && plain.back() == '/') plain.pop_back();
  if (plain == ".") plain.clear();
  return plain;
}

bool linkStaysInside(std::string_view linkPath, std::string_view target,
                     const std::function<std::optional<BundlePathKind>(const std::string&)>& kindOf) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> steps;
  for (const auto& part : fs::path(std::string(target)))
    if (!part.empty() && part != ".") steps.push_back(part.string());
  fs::path at = fs::path(std::string(linkPath)).parent_path();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == "..") {
      // Already at the top: for the link "A/l", "../../x" goes from "A" to "" and fails here.
      if (at.empty()) return false;
      at = at.parent_path();
      continue;
    }
    at /= steps[i];
    if (i + 1 < steps.size()) {
      const auto kind = kindOf(at.generic_string());
      if (kind && *kind != BundlePathKind::folder) return false;
    }
  }
  return true;
}

}  // namespace sorim
