// Runs a check where file permissions hold: as this user, or, under root (who reads and writes
// every file, as CI runs), in a child process as "nobody" that owns the paths handed over.
// Example: EXPECT_TRUE(holdsWithoutPrivilege([&] { return !canRead(file); }, {folder, file}));
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>

namespace sorim::testing {

inline bool holdsWithoutPrivilege(const std::function<bool()>& check,
                                  std::initializer_list<std::filesystem::path> handedOver) {
  if (::geteuid() != 0) return check();
  constexpr uid_t kNobody = 65534;
  for (const auto& path : handedOver) {
    if (::chown(path.c_str(), kNobody, kNobody) != 0) return false;
  }
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool ok = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && check();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace sorim::testing
