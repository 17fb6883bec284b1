// The `sorim` executable's command line.
//   sorim                      serve as the input method (started by hand)
//   sorim --ibus               the same, started by the IBus daemon for its component
//   sorim --register           register and enable the input method for this user, then exit
//   sorim --about | --ai-settings | --report
//                              open that window alone, in this process, until it is closed
//   sorim --dictionary         open the user dictionary file in its default application
//   --without-updater          (with a window) the program is updated by the package manager
//   sorim --help | -h          print the options and exit
// Example: {"sorim", "--about", "--without-updater"} -> {Job::about, selfUpdate = false}.
#pragma once

#include <string>
#include <variant>

namespace sorim::host {

struct CommandLine {
  enum class Job { serve, registerOnly, about, aiSettings, report, dictionary };
  Job job = Job::serve;
  bool ibus = false;
  bool selfUpdate = true;
  bool help = false;  // --help or -h: print commandLineHelp() and do nothing else
};

// What `sorim --help` prints.
std::string commandLineHelp();

// The parsed command line, or the message for a user who typed it wrong (an unknown option, two
// jobs at once, a stray argument).
std::variant<CommandLine, std::string> parseCommandLine(int argc, char** argv);

}  // namespace sorim::host
