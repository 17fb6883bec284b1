/*
 * Turns the arguments into a CommandLine in two stages. GOption first fills plain flags and
 * collects leftover words, then the flags are checked against each other and mapped to one job.
 * Every failure returns as a message rather than being printed here.
 */
#include "hosts/common/command_line.h"

#include <glib.h>

#include <memory>
#include <vector>

namespace sorim::host {

std::variant<CommandLine, std::string> parseCommandLine(int argc, char** argv) {
  // GOption writes a gboolean, which is an int, through each address in the table, so these cannot
  // be bool.
  gboolean registerOnly = FALSE, ibus = FALSE, about = FALSE, aiSettings = FALSE, report = FALSE,
           dictionary = FALSE, withoutUpdater = FALSE;
  // Allocated by GLib when there are leftover words; each path below frees it with g_strfreev,
  // which accepts NULL.
  gchar** rest = nullptr;
  GOptionEntry entries[] = {
      {"register", 0, 0, G_OPTION_ARG_NONE, &registerOnly, "입력기를 등록하고 켭니다", nullptr},
      {"ibus", 0, 0, G_OPTION_ARG_NONE, &ibus, "IBus가 입력기를 시작할 때 씁니다", nullptr},
      {"about", 0, 0, G_OPTION_ARG_NONE, &about, "정보·업데이트 창을 엽니다", nullptr},
      {"ai-settings", 0, 0, G_OPTION_ARG_NONE, &aiSettings, "AI 교정 설정 창을 엽니다", nullptr},
      {"report", 0, 0, G_OPTION_ARG_NONE, &report, "문제 보내기 창을 엽니다", nullptr},
      {"dictionary", 0, 0, G_OPTION_ARG_NONE, &dictionary, "사용자 사전 파일을 엽니다", nullptr},
      {"without-updater", 0, 0, G_OPTION_ARG_NONE, &withoutUpdater,
       "패키지 관리자가 업데이트하는 설치입니다", nullptr},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &rest, nullptr, nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
      g_option_context_new(nullptr), g_option_context_free);
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  // With help enabled, --help prints the usage and exits the process inside the parse call.
  g_option_context_set_help_enabled(context.get(), TRUE);

  // GOption rearranges the array it is given (and frees none of its strings): it gets a copy of
  // the pointers, so the caller's argv stays as it was.
  std::vector<gchar*> copy(argv, argv + argc);
  // Ends the copy with a null pointer as argv does; count leaves it out.
  copy.push_back(nullptr);
  gchar** arguments = copy.data();
  gint count = argc;
  GError* error = nullptr;
  const bool parsed = g_option_context_parse(context.get(), &count, &arguments, &error) == TRUE;
  if (!parsed) {
    std::string message = error != nullptr ? error->message : "잘못된 인수";
    if (error != nullptr) g_error_free(error);
    g_strfreev(rest);
    return message;
  }
  const bool stray = rest != nullptr && rest[0] != nullptr;
  // Copied before the array that owns the string is freed.
  std::string strayText = stray ? rest[0] : "";
  g_strfreev(rest);
  if (stray) return "알 수 없는 인수: " + strayText;

  CommandLine line;
  line.ibus = ibus == TRUE;
  line.selfUpdate = withoutUpdater != TRUE;
  int jobs = 0;
  const std::pair<gboolean, CommandLine::Job> wanted[] = {
      {registerOnly, CommandLine::Job::registerOnly}, {about, CommandLine::Job::about},
      {aiSettings, CommandLine::Job::aiSettings},     {report, CommandLine::Job::report},
      {dictionary, CommandLine::Job::dictionary}};
  for (const auto& [on, job] : wanted) {
    if (on != TRUE) continue;
    // A later match overwrites an earlier one, which is harmless because two matches are refused
    // below: --about --report ends with jobs at 2. With no match the job stays serve.
    line.job = job;
    ++jobs;
  }
  if (jobs > 1) return std::string("--register, --about, --ai-settings, --report, --dictionary 중 하나만 쓸 수 있습니다");
  // Reached with at most one job, so --ibus --about fails here while --ibus alone passes.
  if (line.ibus && jobs > 0) return std::string("--ibus는 다른 작업과 함께 쓸 수 없습니다");
  return line;
}

}  // namespace sorim::host
