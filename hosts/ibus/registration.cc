/*
 * Makes the engine known to IBus for one user and switches it on. Registration first looks for a
 * system component that already starts this executable; failing that, it writes a component file
 * and then an environment drop-in. It then adds the engine to the desktop settings and asks the
 * running daemon whether the engine is listed, and that answer decides the printed line.
 * Executable paths are shell-quoted first and XML-escaped second, both when written and when
 * searched for.
 */
#include "hosts/ibus/registration.h"

#include <gio/gio.h>
#include <ibus.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "hosts/ibus/component_template.h"
#include "platform/file_io.h"
#include "platform/xdg_dirs.h"

namespace sorim::ibus {
namespace {

std::string escapeXml(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty, as an empty one matches at every
// position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Writes the text atomically (temporary file, then rename); 0 or errno. Missing folders are made
// as any folder of the user's (the write alone would make them private).
int writeFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return error.value();
  return platform::writeAtomically(path, text, 0644);
}

// A file that cannot be opened reads as empty text, so a search in it finds nothing.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The executable as IBus's argument parser reads it: quoted only when it has to be.
std::string execField(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  if (path.find_first_of(" \t\n'\"\\$`") == std::string::npos) return path;
  gchar* quoted = g_shell_quote(path.c_str());
  std::string result(quoted);
  g_free(quoted);
  return result;
}

// True when IBus's own folder holds a component that starts this executable.
bool systemInstallRuns(const RegistrationPlaces& places, const std::filesystem::path& executable) {
  // The comparison is textual, so the path must be quoted and escaped exactly as componentXml does
  // it. The closing tag is part of the pattern, which means a component with further arguments
  // does not match.
  const std::string exec = "<exec>" + escapeXml(execField(executable)) + " --ibus</exec>";
  std::error_code error;
  // With the error code given, a folder that is missing or cannot be opened yields no entries, and
  // the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator(places.systemComponentDir, error)) {
    if (entry.path().extension() == ".xml" && readFile(entry.path()).find(exec) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string environmentDropIn(const RegistrationPlaces& places) {
  // The expansion keeps a value that is already set and falls back to the system folder when there
  // is none, so the other engines stay reachable. With the variable unset, the result is the user
  // folder, a colon, then the system folder.
  return "# Written by `sorim --register`: lets IBus find the sorim component of this user.\n"
         "IBUS_COMPONENT_PATH=" +
         places.userComponentDir.string() + ":${IBUS_COMPONENT_PATH:-" +
         places.systemComponentDir.string() + "}\n";
}

// g_settings_new aborts the process when a schema is missing, so the schema is looked up first.
// The caller owns the returned object and has to unref it.
GSettings* settingsIfInstalled(const char* schemaId) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
  if (schema == nullptr) return nullptr;
  g_settings_schema_unref(schema);
  return g_settings_new(schemaId);
}

// Adds the engine to IBus's preload-engines and, where GNOME lists its input sources and the
// list is not empty (an empty list means "the layout of the locale"), to that list.
void enableEngine() {
  if (GSettings* ibus = settingsIfInstalled("org.freedesktop.ibus.general")) {
    gchar** engines = g_settings_get_strv(ibus, "preload-engines");
    if (!g_strv_contains(engines, kEngineName)) {
      // The vector borrows the strings of the array read from the settings, so that array is freed
      // only after the new list is stored. The closing null is what ends the list for GLib.
      std::vector<const gchar*> updated;
      for (gchar** e = engines; *e != nullptr; ++e) updated.push_back(*e);
      updated.push_back(kEngineName);
      updated.push_back(nullptr);
      g_settings_set_strv(ibus, "preload-engines", updated.data());
    }
    g_strfreev(engines);
    g_object_unref(ibus);
  }
  if (GSettings* gnome = settingsIfInstalled("org.gnome.desktop.input-sources")) {
    GVariant* sources = g_settings_get_value(gnome, "sources");
    bool listed = false;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
    GVariantIter iter;
    const gchar* kind = nullptr;
    const gchar* name = nullptr;
    g_variant_iter_init(&iter, sources);
    size_t count = 0;
    // The & in the format borrows both strings from the variant instead of copying them, so
    // sources must stay alive through the loop. The builder makes its own copies.
    while (g_variant_iter_next(&iter, "(&s&s)", &kind, &name)) {
      listed = listed || (g_strcmp0(kind, "ibus") == 0 && g_strcmp0(name, kEngineName) == 0);
      g_variant_builder_add(&builder, "(ss)", kind, name);
      ++count;
    }
    // Exactly one branch finishes the builder: ending it hands the new value to the settings, and
    // clearing it releases what was collected.
    if (!listed && count > 0) {
      g_variant_builder_add(&builder, "(ss)", "ibus", kEngineName);
      g_settings_set_value(gnome, "sources", g_variant_builder_end(&builder));
    } else {
      g_variant_builder_clear(&builder);
    }
    g_variant_unref(sources);
    g_object_unref(gnome);
  }
  // GSettings writes asynchronously; waiting here keeps the changes from being lost if the process
  // exits right after registering.
  g_settings_sync();
}

// Whether the running daemon, if any, lists the engine.
bool daemonListsEngine() {
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  bool found = false;
  // Without a running daemon the bus is not connected, and the engine counts as not found.
  if (ibus_bus_is_connected(bus)) {
    const gchar* names[] = {kEngineName, nullptr};
    IBusEngineDesc** descs = ibus_bus_get_engines_by_names(bus, names);
    // The loop goes on after a match because each description has to be released before the array
    // itself is freed.
    for (IBusEngineDesc** d = descs; d != nullptr && *d != nullptr; ++d) {
      found = found || g_strcmp0(ibus_engine_desc_get_name(*d), kEngineName) == 0;
      g_object_unref(*d);
    }
    g_free(descs);
  }
  g_object_unref(bus);
  return found;
}

}  // namespace

std::string connectionName(const platform::Bundle& bundle) {
  // Unique names, such as ":1.42", are handed out by the bus and cannot be claimed, so one in the
  // bundle is passed over like an invalid name.
  if (auto name = bundle.string("InputMethodConnectionName"); name && g_dbus_is_name(name->c_str()) &&
                                                              !g_dbus_is_unique_name(name->c_str())) {
    return *name;
  }
  return bundle.identifier().value_or("dev.sorim.inputmethod") + "_Connection";
}

std::string componentXml(const std::string& connection, const std::filesystem::path& executable,
                         const std::string& version) {
  std::string xml = kComponentTemplate;
  // Each value is escaped before it goes in, so a path or version containing & or < leaves the XML
  // well formed.
  replaceAll(xml, "@SORIM_CONNECTION_NAME@", escapeXml(connection));
  replaceAll(xml, "@SORIM_IBUS_EXEC@", escapeXml(execField(executable)));
  replaceAll(xml, "@SORIM_VERSION@", escapeXml(version));
  return xml;
}

RegistrationPlaces RegistrationPlaces::forCurrentUser() {
  return {xdg::dataHome() / "ibus" / "component",
          xdg::configHome() / "environment.d" / "60-sorim-ibus.conf",
          std::filesystem::path(kIBusDataDir) / "component"};
}

// A listed engine counts as success whatever the write status was. Otherwise the number is shown:
// status 13 with no engine found begins with "등록 13".
std::string reportLine(int status, bool found) {
  if (found) return "등록 완료";
  return "등록 " + std::to_string(status) +
         ", 입력 소스를 찾지 못했습니다. 로그아웃 후 다시 로그인해 보세요.";
}

int runRegistration(const platform::Bundle& bundle, const std::filesystem::path& executable,
                    const RegistrationPlaces& places, std::ostream& out) {
  int status = 0;
  if (!systemInstallRuns(places, executable)) {
    const std::string version = bundle.string("CFBundleShortVersionString").value_or("0");
    status = writeFile(places.userComponentDir / "sorim.xml",
                       componentXml(connectionName(bundle), executable, version));
    // The drop-in points IBus at the user's component folder, so it is written only once the
    // component is in place. Enabling and the daemon query below run even after a failed write.
    if (status == 0) status = writeFile(places.environmentDropIn, environmentDropIn(places));
  }
  enableEngine();
  out << reportLine(status, daemonListsEngine()) << '\n';
  return 0;
}

}  // namespace sorim::ibus
