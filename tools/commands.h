// Subcommands of sorim-engine that live in their own files. Each takes the arguments after the
// subcommand's name and returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace sorim::tools {

int simulate(const std::vector<std::string>& args);
int typeLines(const std::vector<std::string>& args);

}  // namespace sorim::tools
