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
#include <optional>
#include <string>
#include <vector>

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul_composer.h"
#include "engine/langid/engine.h"
#include "text/utf8.h"
#include "tools/commands.h"

namespace {

// A function and not a constant because the directory is found at run time: the text names the
// place that this run would read from.
std::string listsLocation() {
  return "The word lists (ko_50k.txt, ko_extra.txt, en_50k.txt, en_extra.txt, ko_suffix.txt) are\n"
         "read from $SORIM_RESOURCES when it is set, otherwise from Resources/ beside this\n"
         "program; here: " +
         sorim::Engine::resourcesDirectory().string() +
         "\nA list that is missing, unreadable or not valid UTF-8 is reported on standard error.\n";
}

// Shared by the help of compose, keys, score and analyze, the four commands that go through
// forEachItem(). Change it together with that function.
constexpr const char* kItems =
    "Without items, one item is read per line from standard input. Each item is answered with\n"
    "one line; a bad item is reported on standard error with its number and answered with an\n"
    "empty line, and the exit status is then 1.\n";

constexpr const char* kFinal =
    "  --final       score the keys as a finished word (as at the space); without it, as the\n"
    "                start of a word still being typed, which every word it begins counts for\n";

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

// Doubles as the list of known commands: run() takes an empty result as an unknown command. A new
// command therefore needs its text here as well as its branch in run(), or it is refused before it
// is dispatched.
std::string commandHelp(const std::string& command) {
  if (command == "compose")
    return std::string(
               "usage: sorim-engine compose [KEYS...]\n\n"
               "Prints the Hangul that each key string composes to on the 2-set (Dubeolsik)\n"
               "layout: syllables where the jamo form one, lone jamo where they do not. Shift\n"
               "gives Q W E R T O P their double consonants and the vowels ㅒ ㅖ; other capitals\n"
               "type as their lower-case key.\n"
               "Example: sorim-engine compose dkssudgktpdy   prints 안녕하세요\n\n") +
           kItems;
  if (command == "keys")
    return std::string(
               "usage: sorim-engine keys [WORD...]\n\n"
               "Prints the keys that type each word of Hangul syllables and compatibility jamo on\n"
               "the 2-set layout, or - when the word holds anything else (Latin letters, digits,\n"
               "decomposed Hangul).\n"
               "Example: sorim-engine keys 한국   prints gksrnr\n\n") +
           kItems;
  if (command == "score")
    return std::string(
               "usage: sorim-engine score [--final] [--model korean|english|suffix] [KEYS...]\n\n"
               "Prints one language model's score of each key string: the natural logarithm of\n"
               "its probability (closer to 0 is likelier), with six decimals.\n\n"
               "options:\n") +
           kFinal +
           "  --model M     korean (default): the Korean word model, over the keys' Korean key\n"
           "                form; english: the English model, over the keys in lower case;\n"
           "                suffix: the model of Korean particles and endings that follow an\n"
           "                English word (API를)\n\n" +
           kItems + "\n" + listsLocation();
  if (command == "analyze")
    return std::string(
               "usage: sorim-engine analyze [--final] [--prior P] [--plain] [KEYS...]\n\n"
               "Prints the reading of each key string as one JSON object: the keys, their\n"
               "segments (one, or two when the run is split into an English and a Korean part,\n"
               "each with its language, keys and text) and whether the reading is confident (it\n"
               "clears the decision threshold; a finished word is always read confidently).\n"
               "Example: sorim-engine analyze --final APIfmf\n"
               "  {\"keys\":\"APIfmf\",\"segments\":[{\"language\":\"english\",...},"
               "{\"language\":\"korean\",...}],\"confident\":true}\n\n"
               "options:\n") +
           kFinal +
           "  --prior P     bias towards Korean, as log-odds, added to the Korean reading: the\n"
           "                typing session uses 1.5 after a Korean word and -1.5 after an\n"
           "                English one (default 0, no context)\n"
           "  --plain       the plain scores, without the additions of our own (see simulate)\n\n" +
           kItems + "\n" + listsLocation();
  if (command == "simulate")
    return "usage: sorim-engine simulate FILE [--json] [--report FILE.html] [--plain]\n"
           "                                  [--no-ADDITION...]\n\n"
           "Types every line of a corpus (UTF-8 text, one sentence per line; empty lines and\n"
           "lines starting with # are skipped) through a fresh typing session, key by key as\n"
           "the input method would, and compares what is committed with the line. Prints each\n"
           "wrong word as LINE: intended -> committed, then a summary: lines, words, wrong\n"
           "words, word accuracy, lines fully right and flickered words.\n"
           "A flickered word is one whose reading on screen went back, while it was typed, to a\n"
           "reading it had shown before (Korean, then English, then Korean again); a single\n"
           "change of reading is no flicker.\n"
           "Lines that are not valid UTF-8 are reported on standard error and skipped.\n\n"
           "options:\n"
           "  --json          print only the summary, as one JSON object, on standard output;\n"
           "                  the wrong words and the text summary go to standard error\n"
           "  --report F      also write an HTML report of the wrong words and lines to F\n"
           "  --plain         the plain scores: every addition below off\n"
           "  --no-lone-capital      no English part of a single capital (A반, 3D로)\n"
           "  --no-syllable-prefix   no extra cost for English letters that type whole\n"
           "                         syllables before Korean (내가태어나기도)\n"
           "  --no-capitalised-name  no bonus for a capitalised name before Korean (Dockerdp)\n"
           "  --no-after-digits      a word straight after digits is read like any other\n"
           "  --no-meaningful-shift  no extra cost for English after Korean that holds a Shift\n"
           "                         meaningful in Korean (이건또)\n\n" +
           listsLocation();
  if (command == "type")
    return "usage: sorim-engine type < KEYSTROKES\n\n"
           "Types each line of standard input through the engine, as the input method does with\n"
           "spelling correction off, and prints the text committed for it. Letters a-z and A-Z\n"
           "are keys, a space ends a word, Tab ends the sentence, other printable characters are\n"
           "typed as themselves (punctuation, digits, symbols), and the end of the line ends\n"
           "the sentence as Enter does. A control character is not a key: it is reported on\n"
           "standard error with its line and column and skipped. A line that is not valid UTF-8\n"
           "is reported and answered with an empty line. Either makes the exit status 1.\n"
           "Example: echo 'dkssudgktpdy APIfmf' | sorim-engine type   prints 안녕하세요 API를\n\n" +
           listsLocation();
  return {};
}

// Prints to standard error and returns the exit status 2, which main() passes on unless a later
// step fails while the status is still 0.
int usageError(const std::string& message) {
  std::cerr << "sorim-engine: " << message << "\n\n" << kUsage;
  return 2;
}

// Checks an item and says what is wrong with it; none when it is fine.
using Check = std::function<std::optional<std::string>(const std::string&)>;

// Accepts ASCII letters only. An empty item passes, since the loop finds nothing wrong, so an
// empty input line is handed to the answer function and is not an error.
std::optional<std::string> isKeyRun(const std::string& item) {
  // Read as unsigned, the bytes of a multi-byte UTF-8 character are 0x80 or above and fall outside
  // both ranges, so Hangul is refused at its first byte.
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
  // Goes from 0 to 1 at the first bad item and is not reset by the good ones after it.
  int status = 0;
  auto run = [&](const std::string& item, const std::string& where) {
    std::optional<std::string> problem;
    // Comes before the item's own check so that check and answer see valid UTF-8 only, and so that
    // a message never quotes broken bytes.
    if (!sorim::utf8::isValid(item)) {
      problem = "not valid UTF-8";
    } else if (check) {
      // Skipped when the caller passes no check, as keys() does; valid UTF-8 is then enough.
      problem = check(item);
    }
    if (problem) {
      std::cerr << "sorim-engine: " << where << ": " << *problem << '\n';
      std::cout << '\n';
      status = 1;
      return;
    }
    std::cout << answer(item) << '\n';
  };
  if (!args.empty()) {
    // Numbers start at 1 and count items, not raw arguments: after takeOptions() has removed
    // "--final", the first key string is "argument 1".
    for (size_t i = 0; i < args.size(); ++i) run(args[i], "argument " + std::to_string(i + 1));
    return status;
  }
  std::string line;
  size_t lineNumber = 0;
  while (std::getline(std::cin, line)) {
    ++lineNumber;
    // Takes off the carriage return that getline leaves on a line ending in CR LF. Without this,
    // "gks\r" would be refused as a run of letter keys.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run(line, "line " + std::to_string(lineNumber));
  }
  return status;
}

// The composer is built afresh for each item, so no half-finished syllable carries over from one
// key string to the next.
int compose(const std::vector<std::string>& args) {
  return forEachItem(args, isKeyRun, [](const std::string& keys) {
    return sorim::HangulComposer(keys).text();
  });
}

int keys(const std::vector<std::string>& args) {
  // No check is passed because a word that cannot be typed is an ordinary answer here: it gives
  // "-" and leaves the exit status at 0.
  return forEachItem(args, nullptr, [](const std::string& word) {
    return sorim::Dubeolsik::keys(word).value_or("-");
  });
}

// Filled by takeOptions() for both score and analyze. The defaults are the ones the help texts
// promise; a field whose option a command does not accept keeps its default.
struct Options {
  bool final = false;
  std::string model = "korean";
  double prior = 0;
  bool plain = false;
};

// Removes "--final", "--model M" and "--prior P" style options from args; unknown options are
// errors. Returns false (after printing why) on a bad option.
bool takeOptions(std::vector<std::string>& args, Options& options, bool allowModel,
                 bool allowPrior) {
  // Items are gathered aside and replace args only at the very end, so args is unchanged when an
  // option is refused and references into it stay valid throughout the loop.
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Ends the options and is itself dropped; what follows is copied as items unread. {"--final",
    // "--", "--x"} sets final and leaves the single item "--x".
    if (arg == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg == "--final") {
      options.final = true;
    } else if (allowPrior && arg == "--plain") {
      options.plain = true;
    } else if (allowModel && arg == "--model") {
      // The comma operator prints the message, drops the 2 from usageError() and returns false.
      // The caller turns that false back into exit status 2.
      if (i + 1 >= args.size()) return usageError("--model needs korean, english or suffix"), false;
      // Stepping the index consumes the value, so the loop does not take it for an item on its
      // next turn.
      options.model = args[++i];
      if (options.model != "korean" && options.model != "english" && options.model != "suffix")
        return usageError("unknown model: " + options.model), false;
    } else if (allowPrior && arg == "--prior") {
      if (i + 1 >= args.size()) return usageError("--prior needs a number"), false;
      const std::string& value = args[++i];
      char* end = nullptr;
      // strtod stops at the first character it cannot use, so "1.5x" leaves end at the x and is
      // refused. An empty value leaves end on the terminator and needs its own test. isfinite
      // turns away "inf", "nan" and numbers too large for a double, such as 1e999.
      options.prior = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(options.prior))
        return usageError("--prior needs a number, not: " + value), false;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      // Only a double dash makes an unknown option. "-x" goes on as an item and is then refused by
      // isKeyRun() with its number, with exit status 1 instead of 2.
      return usageError("unknown option: " + arg), false;
    } else {
      rest.push_back(arg);
    }
  }
  args = std::move(rest);
  return true;
}

// A fixed six decimals keeps the output easy to compare: -12.5 becomes "-12.500000".
std::string formatScore(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

// Takes its arguments by value because takeOptions() removes the options from the list.
int score(std::vector<std::string> args) {
  Options options;
  // Allows --model but neither --prior nor --plain, which are then unknown options. The message is
  // already printed when this returns.
  if (!takeOptions(args, options, true, false)) return 2;
  // Called before the first item, so trouble with the lists is reported ahead of the answers. It
  // does not stop the command: items are still scored and the exit status becomes 1.
  const bool listsOk = sorim::tools::loadWordLists();
  const auto& classifier = sorim::Engine::classifier();
  const int status = forEachItem(args, isKeyRun, [&](const std::string& keys) {
    // The English model gets the keys in lower case, while the two Korean models get the
    // normalised key form, because Shift can select a different jamo in Korean: R types ㄲ where r
    // types ㄱ.
    if (options.model == "english")
      return formatScore(classifier.english.logProb(sorim::lowercased(keys), options.final));
    const auto& model = options.model == "suffix" ? classifier.koreanSuffix : classifier.korean;
    return formatScore(model.logProb(sorim::Dubeolsik::normalizeKeys(keys), options.final));
  });
  // The condition groups as (status != 0 || !listsOk), so either a bad item or a bad list gives 1.
  return status != 0 || !listsOk ? 1 : 0;
}

int analyze(std::vector<std::string> args) {
  using sorim::tools::jsonString;
  Options options;
  if (!takeOptions(args, options, false, true)) return 2;
  const bool listsOk = sorim::tools::loadWordLists();
  // A copy, so that --plain switches the additions off for this command's classifier alone.
  sorim::IntentClassifier classifier = sorim::Engine::classifier();
  if (options.plain) classifier.additions = sorim::IntentClassifier::Additions::none();
  const int status = forEachItem(args, isKeyRun, [&](const std::string& keys) {
    const auto analysis = classifier.analyze(keys, options.final, options.prior);
    // The object is put together by hand, with each string value going through jsonString() for
    // its quotes and escapes. Two segments are joined as {...},{...}; the comma comes before each
    // segment but the first.
    std::string out = "{\"keys\":" + jsonString(keys) + ",\"segments\":[";
    for (size_t i = 0; i < analysis.segments.size(); ++i) {
      const auto& segment = analysis.segments[i];
      if (i > 0) out += ',';
      out += "{\"language\":" + jsonString(sorim::toString(segment.language)) +
             ",\"keys\":" + jsonString(segment.keys) + ",\"text\":" + jsonString(segment.text()) +
             "}";
    }
    out += "],\"confident\":";
    // Each literal also carries the brace that closes the object.
    out += analysis.confident ? "true}" : "false}";
    return out;
  });
  return status != 0 || !listsOk ? 1 : 0;
}

// Settles help and unknown names first, then dispatches, so the commands themselves never have to
// handle --help.
int run(const std::string& command, const std::vector<std::string>& args) {
  if (command == "-h" || command == "--help" || command == "help") {
    if (!args.empty()) {
      // Makes "help score" and "--help score" print the same text as "score --help". Arguments
      // after the first are ignored.
      const std::string help = commandHelp(args[0]);
      if (help.empty()) return usageError("unknown command: " + args[0]);
      std::cout << help;
      return 0;
    }
    std::cout << kUsage << "\n" << listsLocation();
    return 0;
  }
  // The name is checked before --help is looked for, so a misspelt command with --help is still a
  // usage error with status 2.
  const std::string help = commandHelp(command);
  if (help.empty()) return usageError("unknown command: " + command);
  // Must come before the dispatch, because takeOptions() would refuse --help as an unknown option.
  if (sorim::tools::wantsHelp(args)) {
    std::cout << help;
    return 0;
  }
  if (command == "compose") return compose(args);
  if (command == "keys") return keys(args);
  if (command == "score") return score(args);
  if (command == "analyze") return analyze(args);
  if (command == "simulate") return sorim::tools::simulate(args);
  // Needs no test of the name: commandHelp() knows six commands and the other five have been
  // handled above, so this is "type".
  return sorim::tools::typeLines(args);
}

}  // namespace

namespace sorim::tools {

// Looks at the arguments without knowing which options take a value, so "--prior -h" also asks for
// help. After "--" nothing counts as an option, and --help there is left as an item.
bool wantsHelp(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

bool loadWordLists() {
  // A static local runs its initialiser once, so the report is printed at most once per run and
  // later calls return the same answer.
  static const bool ok = [] {
    const LoadReport& report = Engine::loadReport();
    if (report.ok()) return true;
    std::cerr << "sorim-engine: " << report.describe() << '\n';
    return false;
  }();
  return ok;
}

// Returns the text with its surrounding quotes. Bytes from 0x80 up pass through unchanged, so the
// result is valid UTF-8 only if the input is; forEachItem() checks that for the items.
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
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// For messages to a person, not for parsing: a quote inside the text is not escaped. Control
// characters are spelled out so that they cannot upset the terminal; a tab shows as U+0009.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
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
  // Lets cout keep its own buffer, which is faster when there are many items. From here on, cout
  // and C stdio no longer share their order, so the end of main() deals with both.
  std::ios::sync_with_stdio(false);
  if (argc < 2) return usageError("no command given");
  int status = 0;
  try {
    // The argument list is built inside the try, so an exception thrown while copying it is
    // reported like one from a command.
    status = run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    // Sends out the answers already given before the message, so that the two appear in order when
    // both streams go to the same terminal.
    std::cout.flush();
    std::cerr << "sorim-engine: " << e.what() << '\n';
    status = 1;
  }
  // A full disk or a closed pipe must not pass for success.
  std::cout.flush();
  // A stream's error state stays set, so this also catches a write that failed in the middle of
  // the run. The stdio calls do the same for output that went through C functions.
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "sorim-engine: cannot write to standard output\n";
    // An earlier status is kept: a usage error stays 2 even when the output also failed.
    if (status == 0) status = 1;
  }
  return status;
}
