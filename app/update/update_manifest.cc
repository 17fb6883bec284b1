/*
 * Converts between manifest text and UpdateManifest through a JSON tree. Parsing is all or
 * nothing: one missing or mistyped field rejects the whole text.
 */
#include "app/update/update_manifest.h"

#include <nlohmann/json.hpp>

namespace sorim {

std::optional<UpdateManifest> parseManifest(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is_object() refuses.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  // Points into json without copying, so the result must not outlive it.
  auto stringAt = [&](const char* key) -> const std::string* {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* version = stringAt("version");
  const std::string* url = stringAt("url");
  const std::string* sha256 = stringAt("sha256");
  auto build = json.find("build");
  if (!version || !url || !sha256 || build == json.end()) return std::nullopt;
  UpdateManifest manifest{*version, 0, *url, *sha256, std::nullopt};
  // The parser stores non-negative integers as unsigned: 12 comes here, -3 takes the next branch
  // and 12.0 is refused. 9223372036854775808 is refused too, as it does not fit int64_t.
  if (build->is_number_unsigned()) {
    const auto value = build->get<uint64_t>();
    if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    manifest.build = static_cast<int64_t>(value);
  } else if (build->is_number_integer()) {
    manifest.build = build->get<int64_t>();
  } else {
    return std::nullopt;
  }
  if (auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
    if (!notes->is_string()) return std::nullopt;
    manifest.notes = notes->get<std::string>();
  }
  return manifest;
}

std::string encodeManifest(const UpdateManifest& manifest) {
  nlohmann::json json = {{"version", manifest.version},
                         {"build", manifest.build},
                         {"url", manifest.url},
                         {"sha256", manifest.sha256}};
  if (manifest.notes) json["notes"] = *manifest.notes;
  // Invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sorim
