/*
 * Reads the top-level strings and integers of Info.plist into a map when the bundle is created,
 * and the lookups then answer from that map alone. Loading from a folder, from text and for the
 * running program all end in fromXml, which returns a bundle with no keys for input it cannot use.
 */
#include "platform/bundle.h"

#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace sorim::platform {

Bundle Bundle::load(const std::filesystem::path& directory) {
  std::ifstream in(directory / "Info.plist", std::ios::binary);
  if (!in) return fromXml(directory, {});
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return fromXml(directory, xml);
}

namespace {

// Whether the XML holds a NUL character, raw or as a character reference ("&#0;", "&#x00;"):
// libplist asserts (and aborts the process) on a string or key with a NUL inside.
bool holdsNul(std::string_view xml) {
  if (xml.find('\0') != std::string_view::npos) return true;
  // Only a reference made up entirely of zeros names NUL: "&#x00;" matches, while "&#10;" stops at
  // the 1 and "&#;" has no digits.
  for (size_t at = xml.find("&#"); at != std::string_view::npos; at = xml.find("&#", at + 2)) {
    size_t i = at + 2;
    if (i < xml.size() && (xml[i] == 'x' || xml[i] == 'X')) ++i;
    const size_t digits = i;
    while (i < xml.size() && xml[i] == '0') ++i;
    if (i > digits && i < xml.size() && xml[i] == ';') return true;
  }
  return false;
}

}  // namespace

Bundle Bundle::fromXml(const std::filesystem::path& directory, std::string_view xml) {
  Bundle bundle;
  bundle.directory_ = directory;
  // libplist takes a 32-bit length, so a larger text is refused before the cast could cut its
  // size.
  if (xml.empty() || xml.size() > UINT32_MAX || holdsNul(xml)) return bundle;
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  if (!root) return bundle;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
      // The key is allocated for the caller and freed on each round, whereas the value still
      // belongs to root. A null key marks the end of the dictionary.
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(root, it, &key, &value);
      if (!key) break;
      // Values of other types, such as arrays or booleans, are skipped and so look absent to the
      // lookups.
      if (plist_get_node_type(value) == PLIST_STRING) {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(value, &length);
        if (text) bundle.values_[key] = std::string(text, length);
      } else if (plist_get_node_type(value) == PLIST_UINT) {
        uint64_t number = 0;
        plist_get_uint_val(value, &number);
        bundle.values_[key] = static_cast<int64_t>(number);
      }
      free(key);
    }
    free(it);
  }
  plist_free(root);
  return bundle;
}

Bundle Bundle::main() {
  std::error_code error;
  // The link names the executable itself, so its parent is the bundle: /opt/sorim/sorim gives
  // /opt/sorim. If it cannot be read, the working directory is used.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return load(error ? std::filesystem::current_path() : exe.parent_path());
}

std::optional<std::string> Bundle::string(const std::string& key) const {
  auto it = values_.find(key);
  // Checking the held type first matters because std::get throws on a mismatch.
  if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}

std::optional<int64_t> Bundle::integer(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<int64_t>(it->second)) return std::nullopt;
  return std::get<int64_t>(it->second);
}

}  // namespace sorim::platform
