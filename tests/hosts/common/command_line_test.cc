// The `sorim` command line: each job by its option (anywhere on the line), the IBus start, the
// packaged flag, and the mistakes a user makes reported instead of ignored.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "hosts/common/command_line.h"

namespace sorim::host {
namespace {

// Builds an argument vector the way main receives it: the program name goes in front, and a null
// pointer ends the list without being counted, so {"--ibus"} gives a count of 2 and three
// pointers.
std::variant<CommandLine, std::string> parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "sorim");
  std::vector<char*> argv;
  // The pointers lead into the strings themselves, so they are taken only after the insert above,
  // which may move those strings.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(arguments.size()), argv.data());
}

TEST(CommandLine, ReadsEachJob) {
  using Job = CommandLine::Job;
  const struct {
    std::vector<std::string> arguments;
    Job job;
    // "--ibus" sets this flag and leaves the job at serve, so it is a way of starting rather than
    // a job.
    bool ibus;
    // True unless "--without-updater" is given; the two rows with it put it after and before the
    // job's option.
    bool selfUpdate;
  } cases[] = {
      {{}, Job::serve, false, true},
      {{"--ibus"}, Job::serve, true, true},
      {{"--register"}, Job::registerOnly, false, true},
      {{"--about", "--without-updater"}, Job::about, false, false},
      {{"--without-updater", "--ai-settings"}, Job::aiSettings, false, false},
      {{"--report"}, Job::report, false, true},
      {{"--dictionary"}, Job::dictionary, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto parsed = parse(c.arguments);
    // Stops the test before std::get below could throw; the error text is read only on failure,
    // when the result does hold a string.
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<std::string>(parsed);
    const auto& line = std::get<CommandLine>(parsed);
    EXPECT_EQ(line.job, c.job);
    EXPECT_EQ(line.ibus, c.ibus);
    EXPECT_EQ(line.selfUpdate, c.selfUpdate);
  }
}

TEST(CommandLine, HelpIsAskedForAndNamesEveryOption) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const auto parsed = parse({option});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    EXPECT_TRUE(std::get<CommandLine>(parsed).help);
  }
  // An empty line must leave help unset, or a flag that is always on would pass the loop above.
  EXPECT_FALSE(std::get<CommandLine>(parse({})).help);
  const std::string help = commandLineHelp();
  for (const char* option : {"--register", "--ibus", "--about", "--ai-settings", "--report",
                             "--dictionary", "--without-updater"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

// One row for each kind of mistake: a misspelt option, two jobs at once, "--ibus" beside another
// job, and a word that is no option. The message must only be non-empty, so its wording can change
// freely.
TEST(CommandLine, RefusesWhatItCannotDo) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--regster"}, {"--about", "--report"}, {"--ibus", "--about"}, {"stray"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const auto parsed = parse(arguments);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_FALSE(std::get<std::string>(parsed).empty());
  }
}

}  // namespace
}  // namespace sorim::host
