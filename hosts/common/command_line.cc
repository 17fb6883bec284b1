/*
 * Turns the program's arguments into a CommandLine or a message for the user. The help text and
 * the parser come from the same Options declaration, so they list the same flags;
 * parseCommandLine() then rejects combinations that the parser alone accepts.
 */
#include "hosts/common/command_line.h"

#include <utility>
#include <vector>

#include "platform/option_parser.h"

namespace sorim::host {
namespace {

// The parser writes into the flags of this very object, so a copied Options would still have a
// parser bound to the original's flags.
struct Options {
  bool registerOnly = false, ibus = false, about = false, aiSettings = false, report = false,
       dictionary = false, withoutUpdater = false;
  platform::OptionParser parser;

  Options() {
    parser.flag("register", registerOnly, "입력기를 등록하고 켭니다");
    parser.flag("ibus", ibus, "IBus가 입력기를 시작할 때 씁니다");
    parser.flag("about", about, "정보·업데이트 창을 엽니다");
    parser.flag("ai-settings", aiSettings, "AI 교정 설정 창을 엽니다");
    parser.flag("report", report, "문제 보내기 창을 엽니다");
    parser.flag("dictionary", dictionary, "사용자 사전 파일을 엽니다");
    parser.flag("without-updater", withoutUpdater, "패키지 관리자가 업데이트하는 설치입니다");
  }
};

}  // namespace

std::string commandLineHelp() {
  return "사용법: sorim [옵션…]\n\n옵션:\n" + Options().parser.describe();
}

std::variant<CommandLine, std::string> parseCommandLine(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const platform::OptionParser::Result parsed = options.parser.parse(args);
  if (!parsed.error.empty()) return parsed.error;
  if (!parsed.arguments.empty()) return "알 수 없는 인수: " + parsed.arguments.front();

  CommandLine line;
  line.help = parsed.help;
  line.ibus = options.ibus;
  line.selfUpdate = !options.withoutUpdater;
  int jobs = 0;
  const std::pair<bool, CommandLine::Job> wanted[] = {
      {options.registerOnly, CommandLine::Job::registerOnly},
      {options.about, CommandLine::Job::about},
      {options.aiSettings, CommandLine::Job::aiSettings},
      {options.report, CommandLine::Job::report},
      {options.dictionary, CommandLine::Job::dictionary}};
  // With no job flag, line.job stays serve. Later matches overwrite earlier ones, which is
  // harmless because a count above one is rejected: --about --report gives jobs == 2 and a
  // message.
  for (const auto& [on, job] : wanted) {
    if (!on) continue;
    line.job = job;
    ++jobs;
  }
  if (jobs > 1) return std::string("--register, --about, --ai-settings, --report, --dictionary 중 하나만 쓸 수 있습니다");
  if (line.ibus && jobs > 0) return std::string("--ibus는 다른 작업과 함께 쓸 수 없습니다");
  return line;
}

}  // namespace sorim::host
