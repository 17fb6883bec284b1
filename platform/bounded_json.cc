/*
 * Guards the JSON parser with limits that are checked on the raw text. Size comes first, then a
 * linear scan for nesting depth, so oversized or too deeply nested input is refused before a value
 * tree is built. A separate helper turns a parsed value into a short message text without walking
 * into containers.
 */
#include "platform/bounded_json.h"

#include "text/utf8.h"

namespace sorim::platform {

size_t jsonNestingDepth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // For "[[[1]]]" with limit 2 the third bracket raises the depth to 3 and the scan returns
        // at once.
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        // The text is not validated yet; a stray closer must not wrap the unsigned depth around.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.maxBytes) return std::nullopt;
  if (jsonNestingDepth(text, limits.maxDepth) > limits.maxDepth) return std::nullopt;
  try {
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  } catch (const std::exception&) {  // allocation failure; the parser itself does not throw here
    return std::nullopt;
  }
}

std::string shortJsonText(const nlohmann::json& value, size_t maxBytes) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return utf8::truncated(value.get_ref<const std::string&>(), maxBytes);
    case nlohmann::json::value_t::object:
      return "{…}";
    case nlohmann::json::value_t::array:
      return "[…]";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return "?";
    default:
      return value.dump();  // a scalar: short and never nested
  }
}

}  // namespace sorim::platform
