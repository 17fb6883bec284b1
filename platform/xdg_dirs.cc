/*
 * Works out the folders from the environment anew on each call. An absolute variable wins;
 * otherwise a default is joined to the home folder.
 */
#include "platform/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace sorim::xdg {
namespace {

// Tries HOME, then the user's password entry, then the root folder, so a process started without
// HOME still gets a path.
std::filesystem::path home() {
  if (const char* value = std::getenv("HOME"); value != nullptr && *value == '/') return value;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path base(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') return value;
  return home() / fallback;
}

}  // namespace

std::filesystem::path dataHome() { return base("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path configHome() { return base("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path cacheHome() { return base("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path dataFolder() { return dataHome() / "sorim"; }
std::filesystem::path configFolder() { return configHome() / "sorim"; }

}  // namespace sorim::xdg
