// One-line messages to the system log (syslog, ident "sorim"), and a capturing sink for tests.
// Never pass a key, another secret or the user's text to a log: log kinds and sizes, and pass
// what a server said through scrubbed() (platform/log_scrub.h) first. The system log scrubs
// key-shaped tokens once more.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sorim::platform {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void write(std::string_view message) = 0;
};

// syslog(3) with the ident "sorim" (journald keeps it); each message as one scrubbed line, on
// standard error too unless told otherwise: a program started from a terminal or by a daemon that
// keeps its output shows it there, and it is not lost where no system log runs.
class Syslog : public SystemLog {
 public:
  explicit Syslog(bool toStandardError = true);
  void write(std::string_view message) override;
};

// Keeps every message in memory.
class CapturingLog : public SystemLog {
 public:
  void write(std::string_view message) override;
  std::vector<std::string> messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace sorim::platform
