// The problem report dialog: the user picks a category, may describe the problem and may add
// the recent correction samples; the report goes out with the logged errors, and a notice tells
// how it went. Everything is worded here; the alerts are drawn by an AlertPresenter.
// Example: ReportPrompt(alerts, sender).run() asks "문제 보내기"; "보내기" with category
// "기타" and detail "  \n" sends ("기타", "", false).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/windows/alert.h"

namespace sorim {

// What the dialog needs of the error reporter.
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

// Adapts any reporter with these members (the application's ErrorReporter) to ReportSender.
template <typename Reporter>
class ReportSenderFor : public ReportSender {
 public:
  explicit ReportSenderFor(Reporter& reporter) : reporter_(reporter) {}
  size_t pendingCount() override { return static_cast<size_t>(reporter_.pendingCount()); }
  size_t sampleCount() override { return static_cast<size_t>(reporter_.sampleCount()); }
  void sendManual(std::string category, std::string detail, bool includeSamples,
                  std::function<void(bool, std::string)> completion) override {
    reporter_.sendManual(std::move(category), std::move(detail), includeSamples,
                         std::move(completion));
  }

 private:
  Reporter& reporter_;
};

class ReportPrompt {
 public:
  static const std::vector<std::string>& categories();

  // Both must outlive the prompt and every report it sends.
  ReportPrompt(AlertPresenter& alerts, ReportSender& sender) : alerts_(alerts), sender_(sender) {}

  // Opens the dialog with fresh fields; on "보내기" sends the report and, when it has been
  // answered, shows the result. Returns at once.
  void run();

  // The dialog as it is shown for these counts.
  static Alert dialog(size_t pendingCount, size_t sampleCount);
  // The notice for a report's answer.
  static Alert result(bool ok, const std::string& error);

 private:
  AlertPresenter& alerts_;
  ReportSender& sender_;
};

}  // namespace sorim
