// What the problem report dialog needs of the error reporter: the port the windows offer the
// report job (app/report's ErrorReporter implements it).
// Example: sender.sendManual("기타", "", false, [](bool ok, std::string error) { ... }).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace sorim {

class ReportSender {
 public:
  virtual ~ReportSender() = default;
  // Events in the error log now.
  virtual size_t pendingCount() = 0;
  // Correction samples in memory now.
  virtual size_t sampleCount() = 0;
  // Sends a manual report; completion(ok, error) runs on the main thread.
  virtual void sendManual(std::string category, std::string detail, bool includeSamples,
                          std::function<void(bool ok, std::string error)> completion) = 0;
};

}  // namespace sorim
