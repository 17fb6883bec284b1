/*
 * Builds one line of text naming the system: currentOsDescription gathers the facts from GLib and
 * uname, and osDescription turns them into words without touching the system.
 */
#include "app/report/os_info.h"

#include <glib.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace sorim {
namespace {

std::optional<std::string> osInfo(const char* key) {
  // GLib hands over a newly allocated string, so it is copied and then freed here.
  gchar* value = g_get_os_info(key);
  if (value == nullptr) return std::nullopt;
  std::string result(value);
  g_free(value);
  return result;
}

}  // namespace

std::string osDescription(const std::optional<OsRelease>& release, std::string_view kernelRelease) {
  if (!release) return "Linux " + std::string(kernelRelease);
  std::string out = release->name && !release->name->empty() ? *release->name : "Linux";
  if (release->versionId && !release->versionId->empty()) out += " " + *release->versionId;
  return out;
}

std::string currentOsDescription() {
  utsname system{};
  // Should uname fail, a system without os-release is described as "Linux ?".
  const std::string kernel = ::uname(&system) == 0 ? system.release : "?";
  // GLib answers the defaults of the format when neither file is there; the kernel says more.
  if (::access("/etc/os-release", F_OK) != 0 && ::access("/usr/lib/os-release", F_OK) != 0)
    return osDescription(std::nullopt, kernel);
  return osDescription(OsRelease{osInfo(G_OS_INFO_KEY_NAME), osInfo(G_OS_INFO_KEY_VERSION_ID)},
                       kernel);
}

}  // namespace sorim
