// What may reach a log: a message with every secret and every piece of the user's text taken
// out. Producers pass what they know (the key of a request, the sentence sent); the patterns of
// API keys and bearer tokens are taken out in any case, and the message is kept to one short
// line. The system log applies it once more to everything it writes.
// Example: scrubbed("API 오류: Incorrect API key provided: Bearer sk-proj-Ab1…", {}) is
// "API 오류: Incorrect API key provided: Bearer […]".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorim::platform {

// What a removed piece reads as.
inline constexpr std::string_view kScrubbedMark = "[…]";

// The message with each occurrence of each secret replaced by kScrubbedMark (secrets shorter
// than minSecretBytes are ignored: they would cut ordinary words apart), then every token that
// looks like a key (after "Bearer", a word starting "sk-" or "AIza", or a run of 24 or more
// letters and digits mixing upper case, lower case and digits) replaced too, control characters
// turned into spaces, invalid UTF-8 replaced, and the whole cut to maxBytes.
std::string scrubbed(std::string_view message, const std::vector<std::string>& secrets = {},
                     size_t maxBytes = 500, size_t minSecretBytes = 3);

// The pieces of a text a scrub should look for: the text itself and each of its words (split
// at white space) of at least minBytes, each also as a JSON string escaped to ASCII writes it.
std::vector<std::string> textPieces(std::string_view text, size_t minBytes = 3);

}  // namespace sorim::platform
