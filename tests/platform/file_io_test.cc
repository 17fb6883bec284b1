#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sorim::platform {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Beside a file of ours the user keeps files of their own; the sweep of interrupted writes
// removes only the temporary files a write of ours made and whose writer has ended.
TEST(FileIoTest, TheSweepRemovesOnlyOurDeadWritersTemporaries) {
  char pattern[] = "/tmp/sorim-file-io-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path file = dir / "user-words.txt";
  std::ofstream(file) << "# header\n";
  const std::string dead = std::to_string(endedProcess());
  const std::string alive = std::to_string(::getppid());
  struct Row {
    std::string name;
    bool removed;
  };
  const std::vector<Row> rows = {
      {"user-words.txt.backup", false},
      {"user-words.txt.2024Q1", false},
      {".user-words.txt.backup", false},
      {".user-words.txt.Ab12Cd", false},
      {"user-words.txt.tmp-0123456789abcdef", false},
      {".user-words.txt.sorim-tmp-" + dead + "-", false},
      {".other.txt.sorim-tmp-" + dead + "-Ab12Cd", false},
      {".user-words.txt.sorim-tmp-" + alive + "-Ab12Cd", false},  // a write in progress
      {".user-words.txt.sorim-tmp-" + std::to_string(::getpid()) + "-Ab12Cd", false},
      {".user-words.txt.sorim-tmp-" + dead + "-Ab12Cd", true},
  };
  for (const auto& row : rows) std::ofstream(dir / row.name) << "kept by the user";
  removeStaleTemporaries(file);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::exists(dir / row.name), !row.removed);
  }
  EXPECT_TRUE(fs::exists(file));

  fs::remove_all(dir);
}

}  // namespace
}  // namespace sorim::platform
