// The name and version of the running operating system, as reports state it: NAME and
// VERSION_ID of os-release, or "Linux" and the kernel release when there is no os-release.
// Example: osDescription("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64")
// is "Debian GNU/Linux 12"; osDescription(std::nullopt, "6.1.0-18-amd64") is
// "Linux 6.1.0-18-amd64".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorim {

// From the text of an os-release file (none when there is no such file) and the kernel release.
// A missing NAME reads as "Linux"; a missing VERSION_ID leaves the name alone.
std::string osDescription(std::optional<std::string_view> osRelease, std::string_view kernelRelease);

// The running system: /etc/os-release, else /usr/lib/os-release, and uname(2).
std::string currentOsDescription();

}  // namespace sorim
