#include "platform/system_log.h"

#include <syslog.h>

#include "platform/log_scrub.h"

namespace sorim::platform {

Syslog::Syslog(bool toStandardError) {
  openlog("sorim", LOG_PID | (toStandardError ? LOG_PERROR : 0), LOG_USER);
}

void Syslog::write(std::string_view message) {
  // One line (a newline would split the message in the journal), and nothing shaped like a key,
  // whoever wrote it.
  const std::string line = scrubbed(message, {}, 2000);
  syslog(LOG_NOTICE, "%s", line.c_str());
}

void CapturingLog::write(std::string_view message) {
  std::lock_guard lock(mutex_);
  messages_.emplace_back(message);
}

std::vector<std::string> CapturingLog::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace sorim::platform
