// Subcommands of sorim-engine that live in their own files, and what they share. Each command
// takes the arguments after its name and returns the process exit status: 0 when everything was
// answered (or its help printed), 1 when something was reported on standard error (a bad item,
// a file, a damaged word list), 2 for a usage error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/option_parser.h"

namespace sorim::tools {

using platform::OptionParser;

int simulate(const std::vector<std::string>& args);
int typeLines(const std::vector<std::string>& args);

// Says what is wrong on standard error, with the tool's usage; returns 2.
int usageError(const std::string& message);
// Prints a command's help: "usage: sorim-engine USAGE", what it does, the options' lines and
// what follows them. Returns 0.
int printHelp(std::string_view usage, std::string_view about, const OptionParser& options,
              std::string_view after);
// Where the word lists are looked for, for the help.
std::string listsLocation();

// Builds the process-wide classifier and, the first time, says on standard error which word
// list was missing, unreadable or not valid UTF-8 and how many entries each model learned.
// False when a list was bad (the caller answers anyway and exits with 1).
bool loadWordLists();

// Text safe to show in a one-line message: control characters as U+XXXX, quotes around it.
std::string quoted(std::string_view text);

}  // namespace sorim::tools
