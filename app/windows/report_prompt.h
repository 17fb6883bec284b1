// The problem report dialog: the user picks a category, may describe the problem and may add
// the recent correction samples; the report goes out with the logged errors, and a notice tells
// how it went. Everything is worded here; the alerts are drawn by an AlertPresenter.
// Example: ReportPrompt(alerts, sender).run() asks "문제 보내기"; "보내기" with category
// "기타" and detail "  \n" sends ("기타", "", false).
#pragma once

#include <string>
#include <vector>

#include "app/windows/alert.h"
#include "app/windows/report_sender.h"
#include "app/windows/work_in_flight.h"

namespace sorim {

class ReportPrompt {
 public:
  static const std::vector<std::string>& categories();

  // All must outlive the prompt and every report it sends; work (may be null) holds the process
  // from "보내기" until the user has read the result.
  ReportPrompt(AlertPresenter& alerts, ReportSender& sender, WorkInFlight* work = nullptr)
      : alerts_(alerts), sender_(sender), work_(work) {}

  // Opens the dialog with fresh fields; on "보내기" sends the report and, when it has been
  // answered, shows the result. Returns at once.
  void run();

  // The dialog as it is shown for these counts.
  static Alert dialog(size_t pendingCount, size_t sampleCount);
  // The notice for a report's answer.
  static Alert result(bool ok, const std::string& error);
  // What to do about a failed send: the server's own trouble ("서버 응답 503") is not the
  // internet connection's.
  static std::string advice(const std::string& error);

 private:
  AlertPresenter& alerts_;
  ReportSender& sender_;
  WorkInFlight* work_;
};

}  // namespace sorim
