#include "platform/option_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sorim::platform {
namespace {

struct Row {
  std::vector<std::string> args;
  std::vector<std::string> arguments;
  bool final = false;
  std::optional<std::string> model;
  bool help = false;
  bool error = false;
};

// Parsed as a command with a switch and an option with a value; the process runs under the C
// locale, where GOption would refuse a Hangul string that it converts from the locale.
TEST(OptionParserTest, ParsesSwitchesValuesAndArguments) {
  const std::optional<std::string> none;
  const Row rows[] = {
      // args, arguments, --final, --model, help, error
      {{"rk", "--final", "dkssud"}, {"rk", "dkssud"}, true, none, false, false},
      {{"--model", "english", "rk"}, {"rk"}, false, "english", false, false},
      {{"--model=suffix"}, {}, false, "suffix", false, false},
      {{"--model", "a", "--model", "b"}, {}, false, "b", false, false},
      {{"--model", "-1.5"}, {}, false, "-1.5", false, false},
      {{"--", "--final", "-h"}, {"--final", "-h"}, false, none, false, false},
      {{"-", "한국"}, {"-", "한국"}, false, none, false, false},
      {{"\xff\xfe", "--model", "\xed\x95"}, {"\xff\xfe"}, false, "\xed\x95", false, false},
      {{"rk", "-h"}, {"rk"}, false, none, true, false},
      {{"--help"}, {}, false, none, true, false},
      {{"--frobnicate", "rk"}, {}, false, none, false, true},
      {{"--final", "--model"}, {}, false, none, false, true},
      {{"-x"}, {}, false, none, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    bool final = false;
    std::optional<std::string> model;
    OptionParser options;
    options.flag("final", final, "finished");
    options.value("model", "M", model, "which model");
    const auto result = options.parse(row.args);
    EXPECT_EQ(!result.error.empty(), row.error) << result.error;
    EXPECT_EQ(result.arguments, row.arguments);
    EXPECT_EQ(final, row.final);
    EXPECT_EQ(model, row.model);
    EXPECT_EQ(result.help, row.help);
  }
}

TEST(OptionParserTest, DescribesOptionsInOneColumn) {
  bool json = false;
  std::optional<std::string> report;
  OptionParser options;
  options.flag("json", json, "the summary as JSON;\nthe rest on standard error");
  options.value("report", "F", report, "an HTML report to F");
  options.flag("no-meaningful-shift", json, "no extra cost");
  EXPECT_EQ(options.describe(),
            "  --json                 the summary as JSON;\n"
            "                         the rest on standard error\n"
            "  --report F             an HTML report to F\n"
            "  --no-meaningful-shift  no extra cost\n");
  EXPECT_EQ(OptionParser().describe(), "");
}

}  // namespace
}  // namespace sorim::platform
