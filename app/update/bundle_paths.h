// Paths inside a bundle or an archive, as the extractor and the signature code judge them.
// Example: plainRelativePath("./A//b/") is "A/b"; plainRelativePath("A/../../x") is none.
//          With "l" a link, linkStaysInside("m", "l/..", kinds) is false: "l/.." is not "." on disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorim {

// A relative path without ".", empty components or a trailing slash ("" for the top folder);
// none when it is empty, absolute or has a ".." component.
std::optional<std::string> plainRelativePath(std::string_view path);

enum class BundlePathKind { folder, file, link };

// Whether the relative link target, read from the folder of the link at linkPath (a plain
// relative path), stays inside the top folder. The walk goes step by step as the system resolves
// it: every step before the last must be a folder (kindOf gives none for a path nobody names,
// taken as a folder made on the way); the last step may name another link, judged in its turn.
bool linkStaysInside(std::string_view linkPath, std::string_view target,
                     const std::function<std::optional<BundlePathKind>(const std::string&)>& kindOf);

}  // namespace sorim
