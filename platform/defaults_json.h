// The JSON form of the defaults file, for the store and for tests: the file's object, and each
// value as it is stored there. Kept apart from defaults_store.h so that only the files that
// read or write JSON parse the JSON library.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "platform/defaults_store.h"

namespace sorim::platform {

// The object a defaults file holds; none when the text is not a JSON object within the size
// and nesting limits (a corrupt file).
std::optional<nlohmann::json> parseDefaultsFile(std::string_view text);

// JSON encoding of a value, as stored in the file; dates are {"$date": seconds}.
nlohmann::json toJson(const DefaultsValue& value);
std::optional<DefaultsValue> fromJson(const nlohmann::json& json);

}  // namespace sorim::platform
