// The update manifest: a JSON object naming the newest version, its build number, the https
// address of its archive and the archive's SHA-256.
// Example: {"version": "1.2.0", "build": 12, "url": "https://example.org/Sorim-12.zip",
//           "sha256": "9f86...", "notes": "..."}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorim {

struct UpdateManifest {
  std::string version;  // shown to the user and remembered after installing
  int64_t build = 0;    // an update exists only when greater than the running build
  std::string url;      // the archive's address; must be https
  std::string sha256;   // the archive's digest in hexadecimal, compared after lower-casing
  std::optional<std::string> notes;
  bool operator==(const UpdateManifest&) const = default;
};

// The manifest in a JSON text; none when the text is not a JSON object with the four required
// keys of the right types ("build" an integer, the others strings; "notes" a string or null when
// present). Other keys are ignored.
std::optional<UpdateManifest> parseManifest(std::string_view json);
// The manifest as a JSON object with the same keys ("notes" left out when none).
std::string encodeManifest(const UpdateManifest& manifest);

}  // namespace sorim
