// The local log of spelling-correction failures ("errors.jsonl", one JSON object a line, at most
// 500 events), the last few correction samples (in memory only) and the reports that send them:
// automatically at most every 600 seconds after a new error, or by hand from the problem report
// dialog. Every file read and write, the samples and all answer handling run on one private
// serial queue (records that wait there together are written in one rewrite); the HTTP
// requests themselves run on two network threads of ours and hand their answers back to it.
// Example: reporter.record("spell", "claude", "claude-sonnet-5-5", "시간 초과") appends
// {"at":"2026-03-01T09:15:30Z","type":"spell","engine":"claude","model":"claude-sonnet-5-5",
// "problem":"시간 초과"} to the log.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/input/correction_log.h"
#include "app/report/os_info.h"
#include "app/windows/report_sender.h"
#include "platform/bundle.h"
#include "platform/defaults_store.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/system_log.h"
#include "platform/xdg_dirs.h"

namespace sorim {

// One logged error. All five fields are required in the file.
struct ErrorEvent {
  std::string at;       // time of recording, ISO 8601 UTC with seconds: 2026-03-01T09:15:30Z
  std::string type;     // kind of error; the spelling hooks use "spell"
  std::string engine;   // raw name of the correction engine
  std::string model;    // model identifier of that engine, or "-"
  std::string problem;  // what went wrong (Korean)
  bool operator==(const ErrorEvent&) const = default;
};

// One line of the log file -> the event; none when the line is not a JSON object whose "at",
// "type", "engine", "model" and "problem" members are all strings (other members are ignored).
// Never throws; safe on any bytes.
std::optional<ErrorEvent> parseErrorLogLine(std::string_view line) noexcept;
// The event as one compact JSON line, without the line end. Invalid UTF-8 becomes U+FFFD.
std::string encodeErrorLogLine(const ErrorEvent& event);

// The first `count` user-perceived characters (extended grapheme clusters) of UTF-8 text; the
// text itself when it has no more. Never splits a Hangul syllable, a jamo sequence or an emoji.
// An invalid byte counts as one character and is kept (encoding a line replaces it).
std::string firstCharacters(std::string_view text, size_t count);

// Seconds since 1970 as ISO 8601 in UTC with whole seconds and a "Z": 2026-03-01T09:15:30Z.
std::string iso8601(double secondsSince1970);

// The current time on the system clock, in seconds since 1970.
double systemWallClock();

// The input controller's correction log and the problem report dialog's sender.
class ErrorReporter : public CorrectionLog, public ReportSender {
 public:
  static constexpr std::string_view kFileName = "errors.jsonl";
  static constexpr size_t kMaxEvents = 500;
  // The most of the log that is read: 500 events of about 2 KB each. Older lines are dropped.
  static constexpr size_t kMaxFileBytes = 1024 * 1024;
  // How long a write waits for another process's lock on the log.
  static constexpr double kLockWaitSeconds = 1.0;
  static constexpr size_t kMaxSamples = 5;
  static constexpr size_t kSampleCharacters = 500;
  static constexpr size_t kMessageCharacters = 2000;
  static constexpr size_t kEventsPerReport = 100;
  static constexpr double kAutoSendInterval = 600;  // seconds
  static constexpr double kRequestTimeout = 15;     // seconds
  static constexpr std::string_view kBuiltInEndpoint = "https://sorim.dev/public/ime/reports";
  static constexpr std::string_view kSampleArrow = " → ";

  struct Dependencies {
    // "report.auto", "report.lastAutoSend" and "installId" live here.
    platform::DefaultsStore& defaults;
    // Never null; the production client speaks https only.
    std::shared_ptr<platform::HttpClient> http;
    // Manual reports' completions run here.
    platform::MainQueue& main;
    platform::SystemLog& log;
    // Version, build and SorimReportURL.
    platform::Bundle bundle;
    // Event times and "report.lastAutoSend"; called from any thread.
    std::function<double()> wallClock = systemWallClock;
    // The folder of errors.jsonl: our XDG data folder.
    std::filesystem::path folder = xdg::dataFolder();
    // The "os" of a report; asked on every report.
    std::function<std::string()> osName = currentOsDescription;
  };

  // The queues start at once. The main queue, the defaults store and the log must outlive the
  // reporter.
  explicit ErrorReporter(Dependencies dependencies);
  // Waits for queued work and for reports in flight (at most the request timeout), so no
  // completion runs after the reporter is gone; manual completions still reach the main queue.
  ~ErrorReporter() override;
  ErrorReporter(const ErrorReporter&) = delete;
  ErrorReporter& operator=(const ErrorReporter&) = delete;

  // Logs an error: the time is taken now on the calling thread; the append (dropping the oldest
  // beyond 500), the save and an automatic report when one is due follow on the queue. Callable
  // from any thread. A log that cannot be written makes this a no-op.
  // type "spell"; engine raw name; model id or "-"; problem text (Korean).
  void record(std::string type, std::string engine, std::string model,
              std::string problem) override;
  // Keeps a correction sample in memory: the original when the two are equal, else
  // original + " → " + corrected, cut to 500 characters; only the newest 5 are kept. Samples
  // leave the process only in a manual report whose sender ticked the samples box.
  void addSample(std::string original, std::string corrected) override;
  // Events in the log file; waits for the queue.
  size_t pendingCount() override;
  // Samples in memory; waits for the queue.
  size_t sampleCount() override;
  // Manual report (problem report dialog). The message is the category, or the category, a line
  // break and the detail when the detail is not empty, cut to 2000 characters; the samples go
  // along when includeSamples and there are any. completion(ok, error) runs on the main queue:
  // (true, "") when the service took the report (the events it held are then removed), else
  // (false, the HTTP client's error text or "서버 응답 " + status) and the log is kept.
  void sendManual(std::string category, std::string detail, bool includeSamples,
                  std::function<void(bool, std::string)> completion) override;

  // The log file: folder / "errors.jsonl".
  const std::filesystem::path& fileURL() const { return file_; }
  // The bundle's SorimReportURL when it is an absolute address with a host that the client
  // sends to (https; the production client speaks nothing else), else the built-in endpoint.
  static std::string endpoint(const platform::Bundle& bundle, const platform::HttpClient& client);
  // The bundle's "CFBundleShortVersionString (CFBundleVersion)", "?" for a missing value.
  static std::string appVersion(const platform::Bundle& bundle);
  // Waits until the work asked for so far has run and every report it started has been
  // answered and handled (manual completions are then on the main queue).
  void waitUntilIdle();

 private:
  struct Snapshot {
    size_t count = 0;           // events in the log when the report was built
    uint64_t removedBefore = 0; // removedFromFront_ at that moment
  };
  enum class Kind { automatic, manual };
  using Done = std::function<void(bool, std::string)>;

  // All of these run on the queue.
  std::vector<ErrorEvent> load() const;
  // False when the file could not be written (it is then unchanged).
  bool save(const std::vector<ErrorEvent>& events);
  void appendPending();
  void sendAutoIfDue();
  void post(Kind kind, std::optional<std::string> message, std::vector<std::string> samples,
            Done done);
  void finishPost(Snapshot snapshot, bool ok, Done done, std::string error);

  // Runs work on the queue and waits for it.
  void sync(const std::function<void()>& work);
  void onQueue(std::function<void()> work);

  Dependencies d_;
  std::filesystem::path file_;

  // Events recorded and not yet appended; taken in one batch by the next append on the queue.
  std::mutex pendingMutex_;
  std::vector<ErrorEvent> pending_;

  // Queue state.
  std::vector<std::string> samples_;
  // Events removed from the front of the log since start (by the 500 limit or by a report), so
  // a report's success removes only those of its own events that are still there.
  uint64_t removedFromFront_ = 0;
  bool saveFailing_ = false;

  // Reports asked for whose answer has not been handled yet, for waitUntilIdle.
  std::mutex flightMutex_;
  std::condition_variable flightDone_;
  int inFlight_ = 0;

  // Destroyed in reverse: the network thread first (its answers still reach the queue), then
  // the queue.
  std::unique_ptr<platform::ThreadPool> queue_;
  std::unique_ptr<platform::ThreadPool> network_;
};

}  // namespace sorim
