// sorim-engine: the engine on the command line.
//
//   sorim-engine compose KEYS...   composed Hangul of each key string
//   sorim-engine keys WORD...      keys that type each word, or "-"
//
// With no items after the subcommand, items are read one per line from standard input and
// answered one line each.
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul_composer.h"
#include "engine/util/utf8.h"

namespace {

constexpr const char* kUsage =
    "usage: sorim-engine <command> [options] [items...]\n"
    "\n"
    "commands:\n"
    "  compose KEYS...     print the Hangul that each key string composes to\n"
    "  keys WORD...        print the keys that type each word, or - when there are none\n"
    "\n"
    "Without items, each command reads one item per line from standard input.\n";

int usageError(const std::string& message) {
  std::cerr << "sorim-engine: " << message << "\n\n" << kUsage;
  return 2;
}

// Answers each item with one line; items come from the arguments or, when there are none,
// from standard input. Returns the exit status.
int forEachItem(const std::vector<std::string>& args,
                const std::function<std::string(const std::string&)>& answer) {
  auto run = [&](const std::string& item, size_t where) -> bool {
    if (!sorim::utf8::decodeStrict(item)) {
      std::cerr << "sorim-engine: item " << where << " is not valid UTF-8\n";
      return false;
    }
    std::cout << answer(item) << '\n';
    return true;
  };
  if (!args.empty()) {
    for (size_t i = 0; i < args.size(); ++i)
      if (!run(args[i], i + 1)) return 1;
    return 0;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  size_t lineNumber = 0;
  while (std::getline(std::cin, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!run(line, lineNumber)) return 1;
  }
  return 0;
}

int compose(const std::vector<std::string>& args) {
  return forEachItem(args, [](const std::string& keys) {
    return sorim::HangulComposer(keys).text();
  });
}

int keys(const std::vector<std::string>& args) {
  return forEachItem(args, [](const std::string& word) {
    return sorim::Dubeolsik::keys(word).value_or("-");
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError("no command given");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "compose") return compose(args);
  if (command == "keys") return keys(args);
  return usageError("unknown command: " + command);
}
