#include "hosts/common/window_launcher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace sorim::host {

WindowLauncher::WindowLauncher(std::filesystem::path program,
                               std::vector<std::string> extraArguments, platform::SystemLog& log,
                               Spawn spawn)
    : program_(std::move(program)),
      extraArguments_(std::move(extraArguments)),
      log_(log),
      spawn_(std::move(spawn)) {}

void WindowLauncher::open(const std::string& option) {
  std::vector<std::string> argv{program_.string(), option};
  argv.insert(argv.end(), extraArguments_.begin(), extraArguments_.end());
  if (!spawn_(argv)) log_.write("Sorim: 창을 열지 못했습니다: " + program_.string() + " " + option);
}

bool WindowLauncher::spawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  // Everything the children use is made before fork: after it only async-signal-safe calls.
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const auto& argument : argv) raw.push_back(const_cast<char*>(argument.c_str()));
  raw.push_back(nullptr);
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  // Two forks: the grandchild runs the program and is adopted by init, the child ends at once
  // and is reaped here, so the host (which may run no child watch) keeps no zombie.
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      execv(raw[0], raw.data());
      const char failed = 1;  // the exec failed: tell the host
      (void)!write(ready[1], &failed, 1);
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(ready[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec (close-on-exec) and carries a byte on a failed one.
  char failed = 0;
  ssize_t got;
  while ((got = read(ready[0], &failed, 1)) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

}  // namespace sorim::host
