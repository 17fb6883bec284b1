// Parsing JSON that comes from outside the process (a server's answer, a file another program
// may have written) with limits on its size and nesting, so that no input can exhaust the
// stack in a later recursive walk or serialisation, nor the memory.
// Example: parseBoundedJson("[[[1]]]", {.maxDepth = 2}) is none; parseBoundedJson("{}") is {}.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorim::platform {

struct JsonLimits {
  size_t maxBytes = 4 * 1024 * 1024;
  size_t maxDepth = 64;  // arrays and objects nested in each other
};

// The parsed value; none when the text is not JSON (invalid UTF-8 included) or exceeds a limit.
// Never throws.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, JsonLimits limits = {});

// The deepest nesting of arrays and objects in the text, counted without parsing (brackets
// inside strings do not count); stops counting once it passes the limit.
size_t jsonNestingDepth(std::string_view text, size_t limit);

// A short text for a value in a message: a string as itself (cut to maxBytes on a character
// boundary), a number, boolean or null as JSON, an object as "{…}" and an array as "[…]".
// Never serialises a nested value.
std::string shortJsonText(const nlohmann::json& value, size_t maxBytes = 200);

}  // namespace sorim::platform
