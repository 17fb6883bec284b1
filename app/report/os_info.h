// The name and version of the running operating system, as reports state it: NAME and
// VERSION_ID of os-release, or "Linux" and the kernel release when there is no os-release.
// Example: osDescription(OsRelease{"Debian GNU/Linux", "12"}, "6.1.0-18-amd64") is
// "Debian GNU/Linux 12"; osDescription(std::nullopt, "6.1.0-18-amd64") is "Linux 6.1.0-18-amd64".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorim {

// The two fields of os-release that a report names, as GLib reads them (unquoted).
struct OsRelease {
  std::optional<std::string> name;       // NAME
  std::optional<std::string> versionId;  // VERSION_ID
};

// From the os-release fields (none when there is no such file) and the kernel release. A
// missing or empty NAME reads as "Linux"; a missing VERSION_ID leaves the name alone.
std::string osDescription(const std::optional<OsRelease>& release, std::string_view kernelRelease);

// The running system: os-release through GLib (/etc/os-release, else /usr/lib/os-release) and
// uname(2).
std::string currentOsDescription();

}  // namespace sorim
