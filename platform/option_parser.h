// The options of a command line (the tools' commands, the `sorim` executable), parsed by
// GOption: one table gives both the parser and the "options:" part of the help. --help and -h
// are always understood.
// Example: bool final = false; OptionParser options; options.flag("final", final, "...");
//          options.parse({"rk", "--final"}) -> arguments {"rk"}, and final is true.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorim::platform {

class OptionParser {
 public:
  // A switch, --NAME: sets target when given.
  void flag(std::string name, bool& target, std::string help);
  // An option with a value, --NAME VALUE or --NAME=VALUE: sets target when given, the last one
  // given winning. `placeholder` names the value in the help. Values and arguments are passed on
  // byte for byte, whatever the locale.
  void value(std::string name, std::string placeholder, std::optional<std::string>& target,
             std::string help);

  struct Result {
    std::vector<std::string> arguments;  // what is not an option, in order ("--" ends options)
    bool help = false;                   // --help or -h was given
    std::string error;                   // why the command line is wrong; empty when it is right
  };
  // Options may come before, between and after the arguments. On an error the targets are
  // left as they were.
  Result parse(const std::vector<std::string>& args);

  // One line per option, its name and value then its help, the helps aligned in one column; a
  // help of several lines ('\n') continues in that column. Empty without options.
  std::string describe() const;

 private:
  struct Option {
    std::string name;
    std::string placeholder;  // empty for a switch
    std::string help;
    bool* flag = nullptr;
    std::optional<std::string>* value = nullptr;
  };
  std::vector<Option> options_;
};

}  // namespace sorim::platform
