// Subcommands of sorim-engine that live in their own files, and what they share. Each command
// takes the arguments after its name and returns the process exit status: 0 when everything was
// answered, 1 when something was reported on standard error (a bad item, a file, a damaged word
// list), 2 for a usage error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorim::tools {

int simulate(const std::vector<std::string>& args);
int typeLines(const std::vector<std::string>& args);

// Whether the arguments ask for a command's help ("--help" or "-h" before any "--").
bool wantsHelp(const std::vector<std::string>& args);

// Builds the process-wide classifier and, the first time, says on standard error which word
// list was missing, unreadable or not valid UTF-8 and how many entries each model learned.
// False when a list was bad (the caller answers anyway and exits with 1).
bool loadWordLists();

// The text as a JSON string literal; control characters escaped.
std::string jsonString(std::string_view text);
// Text safe to show in a one-line message: control characters as U+XXXX, quotes around it.
std::string quoted(std::string_view text);

}  // namespace sorim::tools
