// The windows the input menu opens, each in a process of its own: `sorim --about`,
// `--ai-settings`, `--report`. For a host that cannot draw windows itself (the Fcitx5 addon lives
// inside the Fcitx5 daemon, where no toolkit of ours may run).
// Example: WindowLauncher(exe, {"--without-updater"}, log).showAbout() starts
// "exe --about --without-updater" and returns at once.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/input/app_windows.h"
#include "platform/system_log.h"

namespace sorim::host {

class WindowLauncher : public AppWindows {
 public:
  // Starts a process with the arguments (argv[0] first); false when it could not be started.
  using Spawn = std::function<bool(const std::vector<std::string>& argv)>;

  // extraArguments follow the window's own option on every command line.
  WindowLauncher(std::filesystem::path program, std::vector<std::string> extraArguments,
                 platform::SystemLog& log, Spawn spawn = spawnDetached);

  void showAISettings() override { open("--ai-settings"); }
  void runProblemReport() override { open("--report"); }
  void showAbout() override { open("--about"); }

  // Starts the program without a shell, detached (its own session, adopted by init): no zombie
  // is left behind and the caller does not wait for it. False when the program cannot be run.
  static bool spawnDetached(const std::vector<std::string>& argv);

 private:
  void open(const std::string& option);

  std::filesystem::path program_;
  std::vector<std::string> extraArguments_;
  platform::SystemLog& log_;
  Spawn spawn_;
};

}  // namespace sorim::host
