// The language of the scenario files, shared by the sentence-buffer scenarios (tests/scenarios/)
// and the controller scenarios (tests/scenarios/controller/). A file is one command a line; a
// line that starts with '#' is a comment. A line is words and "quoted texts" (escapes \n, \t,
// \" and \\ inside quotes). Each runner declares its commands and the arguments they take; an
// unknown command, a missing or surplus argument, or an argument of the wrong kind fails at
// file:line; a file whose name does not end in ".txt", or that has no `expect` line, fails.
//
//   type dkssud gksrnr     the rest of the line, one key a character; a space between words
//                          presses Space (one at the line's end is refused: `key space`)
//   key NAME               one key by its name (keyNamed below), e.g. key ctrl+z
//   expect WHAT ...        a check; "expect marked" and "expect document" are two commands
//
// Key names, one spelling per key: space tab return enter (keypad) backspace escape left up
// down pageup pagedown f9 hanja shift+space ctrl+z ctrl+shift+z, Control, Alt and Super with a
// letter or digit (ctrl+a, alt+1, super+c), the language toggle key: toggle (press and
// release), toggle-down, toggle-up, and right-control (Right Control pressed and released),
// right-control-down, right-control-up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/input_host.h"
#include "text/utf8.h"

namespace sorim::testing {

// Every file of the folder, by name (its subfolders are other runners'). A file that does not
// end in ".txt" is listed too, and fails when it runs.
inline std::vector<std::string> scenarioFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A test name from a scenario file name: its stem with every other character than a letter or
// digit turned into "_".
inline std::string scenarioName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  if (name.ends_with(".txt")) name.resize(name.size() - 4);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// A line that the runner cannot read: it fails the scenario at the line.
class ScenarioSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScenarioToken {
  std::string text;
  bool quoted = false;
};

// The words and quoted texts of a line.
inline std::vector<ScenarioToken> tokenize(const std::string& line) {
  std::vector<ScenarioToken> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    ScenarioToken token;
    if (line[i] == '"') {
      token.quoted = true;
      for (++i;; ++i) {
        if (i >= line.size()) throw ScenarioSyntaxError("a quoted text is not closed");
        const char c = line[i];
        if (c == '"') break;
        if (c == '\\') {
          if (++i >= line.size()) throw ScenarioSyntaxError("a quoted text is not closed");
          switch (line[i]) {
            case 'n': token.text += '\n'; break;
            case 't': token.text += '\t'; break;
            case '"': token.text += '"'; break;
            case '\\': token.text += '\\'; break;
            default: throw ScenarioSyntaxError(std::string("unknown escape \\") + line[i]);
          }
        } else {
          token.text += c;
        }
      }
      ++i;
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        throw ScenarioSyntaxError("text after a closing quote");
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        if (line[i] == '"') throw ScenarioSyntaxError("a quote inside a word");
        token.text += line[i++];
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// The arguments of one command, each checked as it is read.
class ScenarioArgs {
 public:
  ScenarioArgs(std::vector<ScenarioToken> tokens, std::string rest)
      : tokens_(std::move(tokens)), rest_(std::move(rest)) {}

  size_t size() const { return tokens_.size(); }
  bool isQuoted(size_t i) const { return i < tokens_.size() && tokens_[i].quoted; }
  // A bare word.
  const std::string& word(size_t i) const {
    const ScenarioToken& t = at(i);
    if (t.quoted) throw ScenarioSyntaxError("argument " + std::to_string(i + 1) + " must be a word");
    return t.text;
  }
  // A quoted text.
  const std::string& text(size_t i) const {
    const ScenarioToken& t = at(i);
    if (!t.quoted) {
      throw ScenarioSyntaxError("argument " + std::to_string(i + 1) + " must be a quoted text");
    }
    return t.text;
  }
  // One of the words given.
  const std::string& oneOf(size_t i, std::initializer_list<std::string_view> choices) const {
    const std::string& w = word(i);
    if (std::find(choices.begin(), choices.end(), w) == choices.end()) {
      std::string message = w + " is none of";
      for (auto c : choices) message.append(" ").append(c);
      throw ScenarioSyntaxError(message);
    }
    return w;
  }
  bool boolean(size_t i) const { return oneOf(i, {"true", "false"}) == "true"; }
  int64_t integer(size_t i) const {
    const std::string& w = word(i);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (error != std::errc() || end != w.data() + w.size()) {
      throw ScenarioSyntaxError("\"" + w + "\" is not a whole number");
    }
    return value;
  }
  double number(size_t i) const {
    const std::string& w = word(i);
    size_t used = 0;
    double value = 0;
    try {
      value = std::stod(w, &used);
    } catch (...) {
      used = 0;
    }
    if (used == 0 || used != w.size() || !std::isfinite(value)) {
      throw ScenarioSyntaxError("\"" + w + "\" is not a number");
    }
    return value;
  }
  // The line after the command's name, as written.
  const std::string& rest() const { return rest_; }

 private:
  const ScenarioToken& at(size_t i) const {
    if (i >= tokens_.size()) throw ScenarioSyntaxError("argument " + std::to_string(i + 1) + " is missing");
    return tokens_[i];
  }
  std::vector<ScenarioToken> tokens_;
  std::string rest_;
};

// A command of a runner. Its name is one word, or two for checks ("expect marked"). The
// arguments are counted before the command runs; a command that reads its whole line as text
// (type) counts none.
struct ScenarioCommand {
  size_t minArgs = 0;
  size_t maxArgs = 0;
  std::function<void(const ScenarioArgs&)> run;
  bool rawLine = false;
};

// Runs a scenario file through the commands. A command reports a mismatch with `fail`; syntax
// errors are thrown as ScenarioSyntaxError. Both name the file and the line.
class ScenarioInterpreter {
 public:
  void add(const std::string& name, size_t minArgs, size_t maxArgs,
           std::function<void(const ScenarioArgs&)> run) {
    commands_[name] = {minArgs, maxArgs, std::move(run), false};
  }
  void addRaw(const std::string& name, std::function<void(const ScenarioArgs&)> run) {
    commands_[name] = {0, 0, std::move(run), true};
  }

  // Records a mismatch at the current line; the scenario goes on.
  void fail(const std::string& message) const {
    ADD_FAILURE_AT(file_.c_str(), number_) << message << "\n  line: " << line_;
  }

  // Runs after every command, to check what must hold at all times.
  std::function<void()> afterEach;

  // Runs the file, which must end in ".txt" and check something (an `expect` line).
  void runFile(const std::string& file) {
    file_ = file;
    number_ = 0;
    line_.clear();
    if (!file.ends_with(".txt")) {
      fail("a scenario file's name ends in .txt");
      return;
    }
    std::ifstream in(file);
    ASSERT_TRUE(in) << "cannot read " << file;
    checks_ = 0;
    while (std::getline(in, line_)) {
      ++number_;
      if (line_.empty() || line_[0] == '#') continue;
      try {
        runLine();
        if (afterEach) afterEach();
      } catch (const ScenarioSyntaxError& e) {
        fail(e.what());
      }
    }
    if (checks_ == 0) {
      line_.clear();
      fail("the file checks nothing: it has no expect line");
    }
  }

 private:
  void runLine() {
    const std::vector<ScenarioToken> tokens = tokenize(line_);
    if (tokens.empty()) throw ScenarioSyntaxError("a blank line must be empty");
    if (tokens[0].quoted) throw ScenarioSyntaxError("a line starts with a command");
    size_t nameWords = 1;
    auto command = commands_.end();
    if (tokens.size() > 1 && !tokens[1].quoted) {
      command = commands_.find(tokens[0].text + " " + tokens[1].text);
      if (command != commands_.end()) nameWords = 2;
    }
    if (command == commands_.end()) command = commands_.find(tokens[0].text);
    if (command == commands_.end()) {
      const bool isCheck = tokens[0].text == "expect" && tokens.size() > 1;
      throw ScenarioSyntaxError("unknown " + (isCheck ? "check " + tokens[1].text
                                                      : "command " + tokens[0].text));
    }
    const ScenarioCommand& c = command->second;
    std::string rest;
    if (c.rawLine) {
      const size_t start = line_.find(tokens[0].text) + tokens[0].text.size();
      rest = start < line_.size() ? line_.substr(start + 1) : "";
      if (rest.empty()) throw ScenarioSyntaxError("nothing to " + tokens[0].text);
      // A space nobody sees would press Space: the key is named instead.
      if (rest.back() == ' ' || rest.back() == '\t') {
        throw ScenarioSyntaxError("a space at the end of the line: press it with `key space`");
      }
      c.run(ScenarioArgs({}, rest));
      return;
    }
    std::vector<ScenarioToken> args(tokens.begin() + static_cast<std::ptrdiff_t>(nameWords),
                                    tokens.end());
    if (args.size() < c.minArgs || args.size() > c.maxArgs) {
      const std::string want = c.minArgs == c.maxArgs
                                   ? std::to_string(c.minArgs)
                                   : std::to_string(c.minArgs) + " to " + std::to_string(c.maxArgs);
      throw ScenarioSyntaxError(command->first + " takes " + want + " argument(s), not " +
                                std::to_string(args.size()));
    }
    if (command->first.starts_with("expect ")) ++checks_;
    c.run(ScenarioArgs(std::move(args), rest));
  }

  std::map<std::string, ScenarioCommand> commands_;
  std::string file_;
  std::string line_;
  int number_ = 0;
  int checks_ = 0;  // expect lines read
};

// --- Keys ------------------------------------------------------------------------------------

inline platform::KeyEvent keyDown(platform::KeyCode code, std::string characters,
                                  platform::Modifiers flags = platform::Modifiers::none) {
  return {platform::EventType::keyDown, code, flags, std::move(characters)};
}

// The key that types the character, as a US keyboard would send it.
inline platform::KeyEvent keyForCharacter(char32_t c) {
  using platform::KeyCode;
  using platform::Modifiers;
  if (c == ' ') return keyDown(KeyCode::space, " ");
  const std::string text = utf8::encode(c);
  const KeyCode code = (c == 'z' || c == 'Z') ? KeyCode::z : KeyCode::other;
  return keyDown(code, text, (c >= 'A' && c <= 'Z') ? Modifiers::shift : Modifiers::none);
}

// The events of a named key; none for a name that is no key.
inline std::optional<std::vector<platform::KeyEvent>> keyNamed(const std::string& name) {
  using platform::EventType;
  using platform::KeyCode;
  using platform::KeyEvent;
  using platform::Modifiers;
  using V = std::vector<KeyEvent>;
  const KeyEvent toggleDown{EventType::flagsChanged, KeyCode::toggle, Modifiers::toggle, ""};
  const KeyEvent toggleUp{EventType::flagsChanged, KeyCode::toggle, Modifiers::none, ""};
  static const std::map<std::string, KeyEvent> plain = {
      {"space", keyDown(KeyCode::space, " ")},
      {"shift+space", keyDown(KeyCode::space, " ", Modifiers::shift)},
      {"tab", keyDown(KeyCode::tab, "\t")},
      {"return", keyDown(KeyCode::returnKey, "\r")},
      {"enter", keyDown(KeyCode::keypadEnter, "\x03")},
      {"backspace", keyDown(KeyCode::backspace, "\x7f")},
      {"escape", keyDown(KeyCode::escape, "\x1b")},
      {"left", keyDown(KeyCode::other, utf8::encode(0xF702))},
      {"up", keyDown(KeyCode::other, utf8::encode(0xF700))},
      {"down", keyDown(KeyCode::other, utf8::encode(0xF701))},
      {"pageup", keyDown(KeyCode::other, utf8::encode(0xF72C))},
      {"pagedown", keyDown(KeyCode::other, utf8::encode(0xF72D))},
      {"f9", keyDown(KeyCode::other, utf8::encode(0xF70C))},
      {"hanja", keyDown(KeyCode::hanja, "")},
      {"ctrl+shift+z", keyDown(KeyCode::z, "\x1a", Modifiers::control | Modifiers::shift)},
  };
  if (auto found = plain.find(name); found != plain.end()) return V{found->second};
  if (name == "toggle") return V{toggleDown, toggleUp};
  if (name == "toggle-down") return V{toggleDown};
  if (name == "toggle-up") return V{toggleUp};
  const KeyEvent rightControlDown{EventType::flagsChanged, KeyCode::rightControl,
                                  Modifiers::control, ""};
  const KeyEvent rightControlUp{EventType::flagsChanged, KeyCode::rightControl, Modifiers::none,
                                ""};
  if (name == "right-control") return V{rightControlDown, rightControlUp};
  if (name == "right-control-down") return V{rightControlDown};
  if (name == "right-control-up") return V{rightControlUp};
  // A modifier with a letter or a digit: ctrl+z, alt+1, super+c.
  const auto plus = name.find('+');
  if (plus == std::string::npos || plus + 2 != name.size()) return std::nullopt;
  const char c = name.back();
  if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  const std::string modifier = name.substr(0, plus);
  Modifiers flags = Modifiers::none;
  if (modifier == "ctrl") {
    flags = Modifiers::control;
  } else if (modifier == "alt") {
    flags = Modifiers::alt;
  } else if (modifier == "super") {
    flags = Modifiers::super;
  } else {
    return std::nullopt;
  }
  // Control turns a letter into its control character, as terminals and toolkits report it.
  const std::string text =
      flags == Modifiers::control && c >= 'a' ? std::string(1, static_cast<char>(c - 'a' + 1))
                                              : std::string(1, c);
  return V{keyDown(c == 'z' ? KeyCode::z : KeyCode::other, text, flags)};
}

// Adds `key NAME` to the interpreter: each event of the key goes to `press`.
inline void addKeyCommand(ScenarioInterpreter& interpreter,
                          std::function<void(const platform::KeyEvent&)> press) {
  interpreter.add("key", 1, 1, [press = std::move(press)](const ScenarioArgs& a) {
    const auto events = keyNamed(a.word(0));
    if (!events) throw ScenarioSyntaxError("no key is named " + a.word(0));
    for (const auto& event : *events) press(event);
  });
}

}  // namespace sorim::testing
