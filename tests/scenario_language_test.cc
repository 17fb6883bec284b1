// The scenario language refuses what it cannot read: every bad line fails at its file and line,
// and a good line runs.
#include "tests/scenario_language.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace sorim::testing {
namespace {

// An interpreter with one command of each argument kind; `ran` counts what it ran.
struct Fixture {
  ScenarioInterpreter run;
  std::vector<std::string> ran;
  std::string file = (std::filesystem::temp_directory_path() /
                      ("sorim-scenario-" + std::to_string(::getpid()) + ".txt"))
                         .string();

  Fixture() {
    run.add("advance", 1, 1, [this](const ScenarioArgs& a) {
      ran.push_back("advance " + std::to_string(a.number(0)));
    });
    run.add("expect consumed", 1, 1, [this](const ScenarioArgs& a) {
      ran.push_back(a.boolean(0) ? "consumed" : "passed");
    });
    run.add("expect marked", 1, 1, [this](const ScenarioArgs& a) { ran.push_back(a.text(0)); });
    run.add("menu", 1, 1, [this](const ScenarioArgs& a) {
      ran.push_back(a.oneOf(0, {"about", "spell"}));
    });
    run.add("expect requests", 1, 1, [this](const ScenarioArgs& a) {
      ran.push_back(std::to_string(a.integer(0)));
    });
    run.addRaw("type", [this](const ScenarioArgs& a) { ran.push_back("type " + a.rest()); });
    run.add("expect done", 0, 0, [](const ScenarioArgs&) {});
    addKeyCommand(run, [this](const platform::KeyEvent& e) {
      ran.push_back("key " + std::to_string(static_cast<int>(e.keyCode)) + "/" +
                    std::to_string(static_cast<int>(e.modifierFlags)));
    });
  }
  ~Fixture() { std::remove(file.c_str()); }

  void runLines(const std::string& text) {
    std::ofstream(file) << text;
    run.runFile(file);
  }

  // The failures that running the text reports.
  std::vector<::testing::TestPartResult> failuresOf(const std::string& text) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      runLines(text);
    }
    std::vector<::testing::TestPartResult> failures;
    for (int i = 0; i < results.size(); ++i) failures.push_back(results.GetTestPartResult(i));
    return failures;
  }
};

TEST(ScenarioLanguageTest, BadLinesFailAtTheirLine) {
  const std::pair<const char*, const char*> rows[] = {
      {"frobnicate", "unknown command frobnicate"},
      {"expect chekced", "unknown check chekced"},
      {"advance soon", "\"soon\" is not a number"},
      {"advance 1s", "\"1s\" is not a number"},
      {"advance", "advance takes 1 argument(s), not 0"},
      {"advance 1 2", "advance takes 1 argument(s), not 2"},
      {"expect consumed yes", "yes is none of true false"},
      {"expect marked 안녕", "must be a quoted text"},
      {"expect marked \"안녕", "a quoted text is not closed"},
      {"expect marked \"a\"b", "text after a closing quote"},
      {"expect marked \"\\q\"", "unknown escape"},
      {"menu thirtythree", "thirtythree is none of about spell"},
      {"menu \"about\"", "must be a word"},
      {"expect requests 1.5", "not a whole number"},
      {"key undo", "no key is named undo"},
      {"key ctrl+", "no key is named ctrl+"},
      {"key hyper+a", "no key is named hyper+a"},
      {"type", "nothing to type"},
      {"advance nan", "\"nan\" is not a number"},
      {"advance inf", "\"inf\" is not a number"},
      {"type dkssud ", "a space at the end of the line: press it with `key space`"},
      {"type dkssud\t", "a space at the end of the line"},
  };
  for (const auto& [line, message] : rows) {
    SCOPED_TRACE(line);
    Fixture f;
    const auto failures =
        f.failuresOf(std::string("# a comment\n") + line + "\nadvance 1\nexpect done\n");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(std::string(failures[0].message()).find(message), std::string::npos)
        << failures[0].message();
    EXPECT_STREQ(failures[0].file_name(), f.file.c_str());
    EXPECT_EQ(failures[0].line_number(), 2);
    // The scenario goes on after the bad line.
    EXPECT_EQ(f.ran, std::vector<std::string>{"advance 1.000000"});
  }
}

// A file that would check nothing fails as a whole: one named other than *.txt (the runner
// lists it, and it would otherwise never run) and one without an `expect` line.
TEST(ScenarioLanguageTest, FilesThatWouldCheckNothingFail) {
  {
    Fixture f;
    const auto failures = f.failuresOf("advance 1\ntype dkssud\n");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(std::string(failures[0].message()).find("the file checks nothing"),
              std::string::npos);
    EXPECT_EQ(f.ran, (std::vector<std::string>{"advance 1.000000", "type dkssud"}));
  }
  {
    Fixture f;
    f.file.replace(f.file.size() - 4, 4, ".text");
    const auto failures = f.failuresOf("advance 1\nexpect done\n");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(std::string(failures[0].message()).find("ends in .txt"), std::string::npos);
    EXPECT_TRUE(f.ran.empty());
  }
  // The runners list every file of their folder, so a misnamed one reaches runFile.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("sorim-scenarios-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "a.txt") << "expect done\n";
  std::ofstream(folder / "b.text") << "expect done\n";
  EXPECT_EQ(scenarioFiles(folder.string()), (std::vector<std::string>{"a.txt", "b.text"}));
  std::filesystem::remove_all(folder);
}

TEST(ScenarioLanguageTest, GoodLinesRun) {
  Fixture f;
  f.runLines(
      "advance 0.5\n"
      "expect consumed false\n"
      "expect marked \"a \\\"b\\\"\\t\"\n"
      "menu about\n"
      "expect requests 2\n"
      "type dkssud  gks\n"
      "key ctrl+shift+z\n"
      "key alt+1\n"
      "key toggle\n");
  const auto z = std::to_string(static_cast<int>(platform::KeyCode::z));
  const auto other = std::to_string(static_cast<int>(platform::KeyCode::other));
  const auto toggle = std::to_string(static_cast<int>(platform::KeyCode::toggle));
  const auto flags = [](platform::Modifiers m) { return std::to_string(static_cast<int>(m)); };
  using platform::Modifiers;
  EXPECT_EQ(f.ran, (std::vector<std::string>{
                       "advance 0.500000", "passed", "a \"b\"\t", "about", "2",
                       "type dkssud  gks",
                       "key " + z + "/" + flags(Modifiers::control | Modifiers::shift),
                       "key " + other + "/" + flags(Modifiers::alt),
                       "key " + toggle + "/" + flags(Modifiers::toggle),
                       "key " + toggle + "/" + flags(Modifiers::none)}));
}

}  // namespace
}  // namespace sorim::testing
