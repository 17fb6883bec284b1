/*
 * Opens files through the desktop's opener and finds the display names of installed applications.
 * applicationName tries the identifier as a desktop entry first and then searches, accepting an
 * entry by the program it runs; both ways end in nameOf, which also releases the entry. Nothing is
 * kept between calls.
 */
#include "platform/workspace.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <vector>

namespace sorim::platform {
namespace {

// Takes over the caller's reference, so info must not be used afterwards. The name belongs to info
// and is copied before the release.
std::optional<std::string> nameOf(GDesktopAppInfo* info) {
  if (info == nullptr) return std::nullopt;
  const char* name = g_app_info_get_display_name(G_APP_INFO(info));
  std::optional<std::string> result;
  if (name != nullptr && *name != '\0') result = name;
  g_object_unref(info);
  return result;
}

}  // namespace

bool DesktopWorkspace::open(const std::filesystem::path& file) {
  gchar* opener = g_find_program_in_path("xdg-open");
  if (opener == nullptr) return false;
  std::vector<gchar*> argv{opener, const_cast<gchar*>(file.c_str()), nullptr};
  GError* error = nullptr;
  // TRUE means that xdg-open started, not that the file was opened. GLib reaps the child, as
  // G_SPAWN_DO_NOT_REAP_CHILD is not given.
  const gboolean started =
      g_spawn_async(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &error);
  g_free(opener);
  if (error != nullptr) g_error_free(error);
  return started == TRUE;
}

std::optional<std::string> DesktopWorkspace::applicationName(const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  // The identifier names a desktop entry ("org.gnome.TextEditor"), or a program ("gedit").
  if (auto name = nameOf(g_desktop_app_info_new((identifier + ".desktop").c_str()))) return name;
  gchar*** found = g_desktop_app_info_search(identifier.c_str());
  std::optional<std::string> result;
  for (gchar*** group = found; group != nullptr && *group != nullptr && !result; ++group) {
    for (gchar** id = *group; *id != nullptr && !result; ++id) {
      GDesktopAppInfo* info = g_desktop_app_info_new(*id);
      if (info == nullptr) continue;
      // Only an entry whose program is the identifier names it.
      const char* executable = g_app_info_get_executable(G_APP_INFO(info));
      // "/usr/bin/gedit" becomes "gedit", so a search for "edit" that turns up this entry does not
      // take its name.
      gchar* base = executable != nullptr ? g_path_get_basename(executable) : nullptr;
      const bool matches = base != nullptr && identifier == base;
      g_free(base);
      if (matches) {
        result = nameOf(info);
      } else {
        g_object_unref(info);
      }
    }
  }
  // The search may have stopped early, so the groups are freed in a pass of their own.
  for (gchar*** group = found; group != nullptr && *group != nullptr; ++group) g_strfreev(*group);
  g_free(found);
  return result;
}

}  // namespace sorim::platform
