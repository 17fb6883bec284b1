// The system log also reaches standard error, where a program started by a daemon or a terminal
// shows it and where it survives a machine without a system log; a sink may leave it out.
#include "platform/system_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace sorim::platform {
namespace {

// What fd 2 received while `write` ran.
template <typename Write>
std::string standardErrorOf(Write write) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(capture), 2);
  write();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(capture);
  for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

TEST(Syslog, EchoesToStandardErrorUnlessTold) {
  struct Case {
    bool toStandardError;
    bool echoed;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.toStandardError ? "echoing" : "system log only");
    const std::string seen = standardErrorOf([&] {
      Syslog log(c.toStandardError);
      log.write("Sorim: the word lists are\nmissing");
    });
    EXPECT_EQ(seen.find("Sorim: the word lists are missing") != std::string::npos, c.echoed)
        << seen;
  }
}

}  // namespace
}  // namespace sorim::platform
