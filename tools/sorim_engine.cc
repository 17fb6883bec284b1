// sorim-engine: the engine on the command line.
//
//   sorim-engine compose KEYS...   composed Hangul of each key string
//   sorim-engine keys WORD...      keys that type each word, or "-"
//   sorim-engine score [--final] [--model korean|english|suffix] KEYS...
//   sorim-engine analyze [--final] [--prior P] [--plain] KEYS...
//   sorim-engine simulate FILE [--json] [--report FILE.html]
//   sorim-engine type              keystrokes from standard input, committed text out
//
// With no items after the subcommand, items are read one per line from standard input and
// answered one line each. A bad item is reported on standard error with its number and answered
// with an empty line; the others are answered, and the exit status is then 1.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul_composer.h"
#include "engine/langid/engine.h"
#include "platform/option_parser.h"
#include "text/utf8.h"
#include "tools/commands.h"

namespace {

using sorim::platform::OptionParser;
using sorim::tools::printHelp;
using sorim::tools::usageError;

// Passed to printHelp() as the closing text by the commands that answer through forEachItem(),
// since the behaviour described here is that function's.
constexpr const char* kItems =
    "Without items, one item is read per line from standard input. Each item is answered with\n"
    "one line; a bad item is reported on standard error with its number and answered with an\n"
    "empty line, and the exit status is then 1.\n";

// Shared by score and analyze, which both hand the flag on to the models. The line breaks are part
// of the layout of the option list.
constexpr const char* kFinal =
    "score the keys as a finished word (as at the space); without it, as the\n"
    "start of a word still being typed, which every word it begins counts for";

constexpr const char* kUsage =
    "usage: sorim-engine <command> [options] [items...]\n"
    "       sorim-engine <command> --help\n"
    "\n"
    "commands:\n"
    "  compose KEYS...     print the Hangul that each key string composes to\n"
    "  keys WORD...        print the keys that type each word, or - when there are none\n"
    "  score [--final] [--model korean|english|suffix] KEYS...\n"
    "                      print a language model's log score of each key string\n"
    "  analyze [--final] [--prior P] [--plain] KEYS...\n"
    "                      print the reading of each key string as one JSON object\n"
    "  simulate FILE [--json] [--report FILE.html] [--plain] [--no-ADDITION...]\n"
    "                      type every line of a corpus and report the words that came out wrong\n"
    "  type                type lines of keystrokes from standard input, print what is committed\n"
    "\n"
    "KEYS are runs of letter keys as typed on a US keyboard: a-z, and A-Z with Shift.\n";

// Checks an item and says what is wrong with it; none when it is fine.
using Check = std::function<std::optional<std::string>(const std::string&)>;

// Tests bytes, not characters: each byte of a non-ASCII letter is 0x80 or above and so fails both
// ranges. An empty item passes, as the loop never runs, and goes on to be answered like any other.
std::optional<std::string> isKeyRun(const std::string& item) {
  for (unsigned char c : item) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return "not a run of letter keys (a-z, A-Z): " + sorim::tools::quoted(item);
  }
  return std::nullopt;
}

// Answers each item with one line; items come from the arguments or, when there are none,
// from standard input. A bad item is reported with its number and answered with an empty line;
// the exit status is then 1.
int forEachItem(const std::vector<std::string>& args, const Check& check,
                const std::function<std::string(const std::string&)>& answer) {
  // Shared by all the runs and only ever raised, so one bad item makes the final status 1 however
  // many good ones follow.
  int status = 0;
  auto run = [&](const std::string& item, const std::string& where) {
    std::optional<std::string> problem;
    // Encoding is tested before the command's own check, so the check may quote the item in its
    // message. The message for broken UTF-8 does not repeat the bytes.
    if (!sorim::utf8::isValid(item)) {
      problem = "not valid UTF-8";
    } else if (check) {
      problem = check(item);
    }
    if (problem) {
      std::cerr << "sorim-engine: " << where << ": " << *problem << '\n';
      // The empty line keeps the output in step with the input: answer n still belongs to item n
      // for a script that pairs them up.
      std::cout << '\n';
      status = 1;
      return;
    }
    std::cout << answer(item) << '\n';
  };
  // Arguments win over standard input, which is not read at all when there is at least one item.
  if (!args.empty()) {
    for (size_t i = 0; i < args.size(); ++i) run(args[i], "argument " + std::to_string(i + 1));
    return status;
  }
  std::string line;
  size_t lineNumber = 0;
  while (std::getline(std::cin, line)) {
    ++lineNumber;
    // Lines from a file with Windows endings arrive as "dks\r"; without this, isKeyRun() would
    // reject every one of them. Just one carriage return is removed, and only from the end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run(line, "line " + std::to_string(lineNumber));
  }
  return status;
}

int compose(const std::vector<std::string>& args) {
  OptionParser options;
  const auto parsed = options.parse(args);
  if (!parsed.error.empty()) return usageError(parsed.error);
  if (parsed.help) {
    return printHelp("compose [KEYS...]",
                     "Prints the Hangul that each key string composes to on the 2-set (Dubeolsik)\n"
                     "layout: syllables where the jamo form one, lone jamo where they do not. Shift\n"
                     "gives Q W E R T O P their double consonants and the vowels ㅒ ㅖ; other capitals\n"
                     "type as their lower-case key.\n"
                     "Example: sorim-engine compose dkssudgktpdy   prints 안녕하세요\n",
                     options, kItems);
  }
  return forEachItem(parsed.arguments, isKeyRun, [](const std::string& keys) {
    return sorim::HangulComposer(keys).text();
  });
}

int keys(const std::vector<std::string>& args) {
  OptionParser options;
  const auto parsed = options.parse(args);
  if (!parsed.error.empty()) return usageError(parsed.error);
  if (parsed.help) {
    return printHelp(
        "keys [WORD...]",
        "Prints the keys that type each word of Hangul syllables and compatibility jamo on\n"
        "the 2-set layout, or - when the word holds anything else (Latin letters, digits,\n"
        "decomposed Hangul).\n"
        "Example: sorim-engine keys 한국   prints gksrnr\n",
        options, kItems);
  }
  // A word that cannot be typed is an answer, not a bad item, so "-" goes to standard output and
  // the exit status stays 0.
  return forEachItem(parsed.arguments, nullptr, [](const std::string& word) {
    return sorim::Dubeolsik::keys(word).value_or("-");
  });
}

// Fixed notation gives each score six decimals, so -12.5 becomes "-12.500000". snprintf() never
// writes beyond the buffer.
std::string formatScore(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

int score(const std::vector<std::string>& args) {
  bool final = false;
  std::optional<std::string> modelName;
  OptionParser options;
  options.flag("final", final, kFinal);
  options.value("model", "M", modelName,
                "korean (default): the Korean word model, over the keys' Korean key\n"
                "form; english: the English model, over the keys in lower case;\n"
                "suffix: the model of Korean particles and endings that follow an\n"
                "English word (API를)");
  const auto parsed = options.parse(args);
  if (!parsed.error.empty()) return usageError(parsed.error);
  if (parsed.help) {
    return printHelp("score [--final] [--model korean|english|suffix] [KEYS...]",
                     "Prints one language model's score of each key string: the natural logarithm of\n"
                     "its probability (closer to 0 is likelier), with six decimals.\n",
                     options, std::string(kItems) + "\n" + sorim::tools::listsLocation());
  }
  const std::string model = modelName.value_or("korean");
  // The name is checked before the word lists are loaded, so a mistyped model costs no loading. It
  // also lets the lambda below treat whatever is neither english nor suffix as korean.
  if (model != "korean" && model != "english" && model != "suffix")
    return usageError("unknown model: " + model);

  // A failed load does not stop the command: the items are still answered with what could be
  // loaded, and the failure shows up in the exit status at the end.
  const bool listsOk = sorim::tools::loadWordLists();
  const auto& classifier = sorim::Engine::classifier();
  const int status = forEachItem(parsed.arguments, isKeyRun, [&](const std::string& keys) {
    if (model == "english")
      return formatScore(classifier.english.logProb(sorim::lowercased(keys), final));
    // Both Korean models take keys in the form normalizeKeys() gives, not the lower-cased form of
    // the English branch, because Shift selects a different jamo on some keys.
    const auto& chosen = model == "suffix" ? classifier.koreanSuffix : classifier.korean;
    return formatScore(chosen.logProb(sorim::Dubeolsik::normalizeKeys(keys), final));
  });
  return status != 0 || !listsOk ? 1 : 0;
}

int analyze(const std::vector<std::string>& args) {
  bool final = false, plain = false;
  std::optional<std::string> priorText;
  OptionParser options;
  options.flag("final", final, kFinal);
  options.value("prior", "P", priorText,
                "bias towards Korean, as log-odds, added to the Korean reading: the\n"
                "typing session uses 1.5 after a Korean word and -1.5 after an\n"
                "English one (default 0, no context)");
  options.flag("plain", plain, "the plain scores, without the additions of our own (see simulate)");
  const auto parsed = options.parse(args);
  if (!parsed.error.empty()) return usageError(parsed.error);
  if (parsed.help) {
    return printHelp(
        "analyze [--final] [--prior P] [--plain] [KEYS...]",
        "Prints the reading of each key string as one JSON object: the keys, their\n"
        "segments (one, or two when the run is split into an English and a Korean part,\n"
        "each with its language, keys and text) and whether the reading is confident (it\n"
        "clears the decision threshold; a finished word is always read confidently).\n"
        "Example: sorim-engine analyze --final APIfmf\n"
        "  {\"keys\":\"APIfmf\",\"segments\":[{\"language\":\"english\",...},"
        "{\"language\":\"korean\",...}],\"confident\":true}\n",
        options, std::string(kItems) + "\n" + sorim::tools::listsLocation());
  }
  double prior = 0;
  if (priorText) {
    char* end = nullptr;
    // strtod() stops at the first character it cannot use, so "1.5" leaves end at the terminator
    // while "1.5x" leaves it at the "x" and is refused. An empty value also leaves end at the
    // terminator and needs its own test. "inf", "nan" and an overflowing "1e999" do parse, and
    // isfinite() turns them away.
    prior = std::strtod(priorText->c_str(), &end);
    if (priorText->empty() || *end != '\0' || !std::isfinite(prior))
      return usageError("--prior needs a number, not: " + *priorText);
  }

  const bool listsOk = sorim::tools::loadWordLists();
  // Held by value, unlike the reference in score(), because --plain changes its additions; the
  // engine's own classifier must keep them.
  sorim::IntentClassifier classifier = sorim::Engine::classifier();
  if (plain) classifier.additions = sorim::IntentClassifier::Additions::none();
  const int status = forEachItem(parsed.arguments, isKeyRun, [&](const std::string& keys) {
    const auto analysis = classifier.analyze(keys, final, prior);
    // Members in this order, which scripts and the help show.
    nlohmann::ordered_json segments = nlohmann::ordered_json::array();
    for (const auto& segment : analysis.segments) {
      // The library turns a list of pairs that each start with a string into an object, so this
      // appends one object per segment, not an array of arrays.
      segments.push_back({{"language", sorim::toString(segment.language)},
                          {"keys", segment.keys},
                          {"text", segment.text()}});
    }
    const nlohmann::ordered_json reading = {
        {"keys", keys}, {"segments", std::move(segments)}, {"confident", analysis.confident}};
    // Without an indent, dump() writes everything on one line and escapes line breaks inside
    // strings, which keeps to the one line per item that forEachItem() promises.
    return reading.dump();
  });
  return status != 0 || !listsOk ? 1 : 0;
}

using Command = int (*)(const std::vector<std::string>&);

// The one table behind both running a command and "help COMMAND"; a new command needs an entry
// here and a line in kUsage. As a function-local static it is built on first use. std::less<>
// allows look-ups by other string types without building a std::string.
const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table = {
      {"compose", compose},
      {"keys", keys},
      {"score", score},
      {"analyze", analyze},
      {"simulate", sorim::tools::simulate},
      {"type", sorim::tools::typeLines},
  };
  return table;
}

int run(const std::string& command, const std::vector<std::string>& args) {
  if (command == "-h" || command == "--help" || command == "help") {
    if (!args.empty()) {
      const auto found = commands().find(args[0]);
      if (found == commands().end()) return usageError("unknown command: " + args[0]);
      // Help for one command is that command run with --help, so "help score" and "score --help"
      // print the same text.
      return found->second({"--help"});
    }
    std::cout << kUsage << "\n" << sorim::tools::listsLocation();
    return 0;
  }
  const auto found = commands().find(command);
  if (found == commands().end()) return usageError("unknown command: " + command);
  return found->second(args);
}

}  // namespace

namespace sorim::tools {

// Stands outside the unnamed namespace, with the functions below, so that the commands defined
// elsewhere, simulate and typeLines, can link to it. The result is the exit status to return.
int usageError(const std::string& message) {
  std::cerr << "sorim-engine: " << message << "\n\n" << kUsage;
  return 2;
}

int printHelp(std::string_view usage, std::string_view about, const OptionParser& options,
              std::string_view after) {
  std::cout << "usage: sorim-engine " << usage << "\n\n" << about;
  if (const std::string described = options.describe(); !described.empty())
    std::cout << "\noptions:\n" << described;
  if (!after.empty()) std::cout << '\n' << after;
  return 0;
}

// Built at run time because it names the directory in effect for this run, which lets a user see
// at once whether SORIM_RESOURCES was picked up.
std::string listsLocation() {
  return "The word lists (ko_50k.txt, ko_extra.txt, en_50k.txt, en_extra.txt, ko_suffix.txt) are\n"
         "read from $SORIM_RESOURCES when it is set, otherwise from Resources/ beside this\n"
         "program; here: " +
         Engine::resourcesDirectory().string() +
         "\nA list that is missing, unreadable or not valid UTF-8 is reported on standard error.\n";
}

bool loadWordLists() {
  // The lambda runs on the first call only, so a bad list is reported once, and later calls return
  // the remembered result without printing.
  static const bool ok = [] {
    const LoadReport& report = Engine::loadReport();
    if (report.ok()) return true;
    std::cerr << "sorim-engine: " << report.describe() << '\n';
    return false;
  }();
  return ok;
}

// Keeps an item on one line of an error message: a tab between a and b comes out as "aU+0009b" in
// quotes. Bytes from 0x80 up are copied as they are, so Korean text stays readable. Quotation
// marks within the text are not escaped; the result is for people, not for parsing.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // char may be signed, and a UTF-8 byte such as 0xED would then be negative and count as below
    // 0x20.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char buffer[12];
      std::snprintf(buffer, sizeof buffer, "U+%04X", b);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace sorim::tools

int main(int argc, char** argv) {
  // Must come before any input or output. It lets the C++ streams keep buffers of their own, which
  // speeds up long runs of lines, but output through std::cout and through stdio is then no longer
  // kept in order.
  std::ios::sync_with_stdio(false);
  if (argc < 2) return usageError("no command given");
  int status = 0;
  try {
    status = run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    // Pushes out the answers given so far before the error is written, so that on a terminal the
    // message follows them.
    std::cout.flush();
    std::cerr << "sorim-engine: " << e.what() << '\n';
    status = 1;
  }
  // A full disk or a closed pipe must not pass for success.
  std::cout.flush();
  // The two buffers are separate, so both are tested. Stream errors stay set until cleared, so
  // this also catches a write that failed much earlier, not just the last flush.
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "sorim-engine: cannot write to standard output\n";
    // A status already set is kept, so a usage error still ends with 2 even if the output could
    // not be written.
    if (status == 0) status = 1;
  }
  return status;
}
