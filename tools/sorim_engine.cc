// sorim-engine: the engine on the command line.
//
//   sorim-engine compose KEYS...   composed Hangul of each key string
//   sorim-engine keys WORD...      keys that type each word, or "-"
//   sorim-engine score [--final] [--model korean|english|suffix] KEYS...
//   sorim-engine analyze [--final] [--prior P] KEYS...
//   sorim-engine simulate FILE [--json] [--report FILE.html]
//   sorim-engine type              keystrokes from standard input, committed text out
//
// With no items after the subcommand, items are read one per line from standard input and
// answered one line each.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul_composer.h"
#include "engine/langid/engine.h"
#include "tools/commands.h"
#include "engine/util/utf8.h"

namespace {

constexpr const char* kUsage =
    "usage: sorim-engine <command> [options] [items...]\n"
    "\n"
    "commands:\n"
    "  compose KEYS...     print the Hangul that each key string composes to\n"
    "  keys WORD...        print the keys that type each word, or - when there are none\n"
    "  score [--final] [--model korean|english|suffix] KEYS...\n"
    "                      print a language model's log score of each key string\n"
    "  analyze [--final] [--prior P] KEYS...\n"
    "                      print the reading of each key string as one JSON object\n"
    "  simulate FILE [--json] [--report FILE.html]\n"
    "                      type every line of a corpus and report the words that came out wrong\n"
    "  type                type lines of keystrokes from standard input, print what is committed\n"
    "\n"
    "The word lists are read from $SORIM_RESOURCES, or Resources/ beside this program.\n"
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

// Removes "--final", "--model M" and "--prior P" style options from args; unknown options are
// errors. Returns false (after printing why) on a bad option.
struct Options {
  bool final = false;
  std::string model = "korean";
  double prior = 0;
};

bool takeOptions(std::vector<std::string>& args, Options& options, bool allowModel,
                 bool allowPrior) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg == "--final") {
      options.final = true;
    } else if (allowModel && arg == "--model") {
      if (i + 1 >= args.size()) return usageError("--model needs korean, english or suffix"), false;
      options.model = args[++i];
      if (options.model != "korean" && options.model != "english" && options.model != "suffix")
        return usageError("unknown model: " + options.model), false;
    } else if (allowPrior && arg == "--prior") {
      if (i + 1 >= args.size()) return usageError("--prior needs a number"), false;
      const std::string& value = args[++i];
      char* end = nullptr;
      options.prior = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(options.prior))
        return usageError("--prior needs a number, not: " + value), false;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      return usageError("unknown option: " + arg), false;
    } else {
      rest.push_back(arg);
    }
  }
  args = std::move(rest);
  return true;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string formatScore(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

int score(std::vector<std::string> args) {
  Options options;
  if (!takeOptions(args, options, true, false)) return 2;
  const auto& classifier = sorim::Engine::classifier();
  return forEachItem(args, [&](const std::string& keys) {
    if (options.model == "english")
      return formatScore(classifier.english.logProb(sorim::lowercased(keys), options.final));
    const auto& model = options.model == "suffix" ? classifier.koreanSuffix : classifier.korean;
    return formatScore(model.logProb(sorim::Dubeolsik::normalizeKeys(keys), options.final));
  });
}

int analyze(std::vector<std::string> args) {
  Options options;
  if (!takeOptions(args, options, false, true)) return 2;
  const auto& classifier = sorim::Engine::classifier();
  return forEachItem(args, [&](const std::string& keys) {
    const auto analysis = classifier.analyze(keys, options.final, options.prior);
    std::string out = "{\"keys\":" + jsonString(keys) + ",\"segments\":[";
    for (size_t i = 0; i < analysis.segments.size(); ++i) {
      const auto& segment = analysis.segments[i];
      if (i > 0) out += ',';
      out += "{\"language\":" + jsonString(sorim::toString(segment.language)) +
             ",\"keys\":" + jsonString(segment.keys) + ",\"text\":" + jsonString(segment.text()) +
             "}";
    }
    out += "],\"confident\":";
    out += analysis.confident ? "true}" : "false}";
    return out;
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
  if (command == "score") return score(args);
  if (command == "analyze") return analyze(args);
  if (command == "simulate") return sorim::tools::simulate(args);
  if (command == "type") return sorim::tools::typeLines(args);
  return usageError("unknown command: " + command);
}
