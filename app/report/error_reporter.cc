#include "app/report/error_reporter.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <future>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "platform/log_scrub.h"
#include "platform/file_io.h"
#include "text/unicode.h"

namespace sorim {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::string dump(const OrderedJson& value) {
  // Compact; invalid UTF-8 from a caller becomes U+FFFD instead of failing the whole text.
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

OrderedJson eventJson(const ErrorEvent& event) {
  OrderedJson object = OrderedJson::object();
  object["at"] = event.at;
  object["type"] = event.type;
  object["engine"] = event.engine;
  object["model"] = event.model;
  object["problem"] = event.problem;
  return object;
}

}  // namespace

std::optional<ErrorEvent> parseErrorLogLine(std::string_view line) noexcept {
  try {
    const auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    ErrorEvent event;
    const std::pair<const char*, std::string*> fields[] = {{"at", &event.at},
                                                           {"type", &event.type},
                                                           {"engine", &event.engine},
                                                           {"model", &event.model},
                                                           {"problem", &event.problem}};
    for (const auto& [name, field] : fields) {
      const auto it = json.find(name);
      if (it == json.end() || !it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    return event;
  } catch (...) {
    return std::nullopt;
  }
}

std::string encodeErrorLogLine(const ErrorEvent& event) { return dump(eventJson(event)); }

std::string firstCharacters(std::string_view text, size_t count) {
  // A character takes at least one byte, so a text of no more bytes has no more characters.
  if (text.size() <= count) return std::string(text);
  if (count == 0) return "";
  const std::vector<std::string_view> characters = unicode::graphemes(text);
  if (characters.size() <= count) return std::string(text);
  const std::string_view last = characters[count - 1];
  return std::string(text.substr(0, static_cast<size_t>(last.data() + last.size() - text.data())));
}

std::string iso8601(double secondsSince1970) {
  constexpr double kLast = 253402300799;  // 9999-12-31T23:59:59Z
  const double clamped = std::isfinite(secondsSince1970)
                             ? std::clamp(std::floor(secondsSince1970), 0.0, kLast)
                             : 0.0;
  const auto seconds = static_cast<std::time_t>(clamped);
  std::tm utc{};
  char text[32];
  if (!::gmtime_r(&seconds, &utc) ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
    return "1970-01-01T00:00:00Z";
  return text;
}

double systemWallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- ErrorReporter ----

ErrorReporter::ErrorReporter(Dependencies dependencies)
    : d_(std::move(dependencies)),
      file_(d_.folder / kFileName),
      queue_(std::make_unique<platform::ThreadPool>(1)),
      // Two senders, so a manual report never waits behind a slow automatic one.
      network_(std::make_unique<platform::ThreadPool>(2)) {
  onQueue([this] {
    platform::makeFolders(d_.folder);
    platform::removeStaleTemporaries(file_);
  });
}

ErrorReporter::~ErrorReporter() {
  sync([] {});        // every report asked for so far is on the network now
  network_.reset();   // finishes those requests; their answers are queued
  queue_.reset();     // handles the answers
}

void ErrorReporter::onQueue(std::function<void()> work) { queue_->submit(std::move(work)); }

void ErrorReporter::sync(const std::function<void()>& work) {
  std::promise<void> finished;
  auto future = finished.get_future();
  onQueue([&] {
    work();
    finished.set_value();
  });
  future.wait();
}

void ErrorReporter::record(std::string type, std::string engine, std::string model,
                           std::string problem) {
  ErrorEvent event{iso8601(d_.wallClock()), std::move(type), std::move(engine), std::move(model),
                   std::move(problem)};
  {
    std::lock_guard lock(pendingMutex_);
    pending_.push_back(std::move(event));
  }
  onQueue([this] { appendPending(); });
}

void ErrorReporter::addSample(std::string original, std::string corrected) {
  std::string sample = original == corrected
                           ? std::move(original)
                           : original + std::string(kSampleArrow) + corrected;
  sample = firstCharacters(sample, kSampleCharacters);
  onQueue([this, sample = std::move(sample)]() mutable {
    samples_.push_back(std::move(sample));
    if (samples_.size() > kMaxSamples)
      samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(kMaxSamples));
  });
}

size_t ErrorReporter::pendingCount() {
  size_t count = 0;
  sync([&] { count = load().size(); });
  return count;
}

size_t ErrorReporter::sampleCount() {
  size_t count = 0;
  sync([&] { count = samples_.size(); });
  return count;
}

void ErrorReporter::sendManual(std::string category, std::string detail, bool includeSamples,
                               std::function<void(bool, std::string)> completion) {
  onQueue([this, category = std::move(category), detail = std::move(detail), includeSamples,
           completion = std::move(completion)]() mutable {
    std::string message = detail.empty() ? std::move(category) : category + "\n" + detail;
    message = firstCharacters(message, kMessageCharacters);
    post(Kind::manual, std::move(message),
         includeSamples ? samples_ : std::vector<std::string>{}, std::move(completion));
  });
}

void ErrorReporter::waitUntilIdle() {
  // Runs what was asked before (a report asked for is then in flight), then waits for the
  // answers, which are handled on the queue.
  sync([] {});
  std::unique_lock lock(flightMutex_);
  flightDone_.wait(lock, [&] { return inFlight_ == 0; });
}

std::string ErrorReporter::endpoint(const platform::Bundle& bundle,
                                    const platform::HttpClient& client) {
  const auto configured = bundle.string("SorimReportURL");
  if (!configured || configured->empty()) return std::string(kBuiltInEndpoint);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, configured->c_str(), 0) != CURLUE_OK)
    return std::string(kBuiltInEndpoint);
  char* host = nullptr;
  const bool hostOk =
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  curl_free(host);
  // An address the client would refuse (plain http to the https-only client) can never work.
  return hostOk && client.reaches(*configured) ? *configured : std::string(kBuiltInEndpoint);
}

std::string ErrorReporter::appVersion(const platform::Bundle& bundle) {
  return bundle.string("CFBundleShortVersionString").value_or("?") + " (" +
         bundle.string("CFBundleVersion").value_or("?") + ")";
}

// ---- On the queue ----

std::vector<ErrorEvent> ErrorReporter::load() const {
  // Only the end of an oversized log is read: the events beyond the newest 500 are dropped anyway.
  // A log that cannot be read (a folder or a pipe in its place, a read error) reads as empty.
  std::vector<ErrorEvent> events;
  const platform::ReadResult read =
      platform::readBounded(file_, kMaxFileBytes, platform::Keep::tail);
  if (read.status != platform::ReadStatus::ok) return events;
  std::string_view rest = read.text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    if (auto event = parseErrorLogLine(line)) events.push_back(std::move(*event));
  }
  if (events.size() > kMaxEvents)
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kMaxEvents));
  return events;
}

bool ErrorReporter::save(const std::vector<ErrorEvent>& events) {
  std::string text;
  for (const auto& event : events) {
    text += encodeErrorLogLine(event);
    text += '\n';
  }
  const int error = platform::writeAtomically(file_, text, 0600);
  const bool ok = error == 0;
  // Said once when saving starts to fail, not on every error.
  if (!ok && !saveFailing_)
    d_.log.write("Sorim 오류 기록: " + file_.string() + "에 쓰지 못함 (" +
                 (error == ELOOP ? std::string("일반 파일이 아님") : std::strerror(error)) + ")");
  saveFailing_ = !ok;
  return ok;
}

void ErrorReporter::appendPending() {
  std::vector<ErrorEvent> batch;
  {
    std::lock_guard lock(pendingMutex_);
    batch.swap(pending_);
  }
  // An earlier append already took these events.
  if (batch.empty()) return;
  // Another process of the user may append to the same log: read, append and write under its
  // lock (when the lock cannot be had, the append goes ahead without it).
  platform::makeFolders(d_.folder);
  const platform::FileLock lock(file_, kLockWaitSeconds);
  auto events = load();
  events.insert(events.end(), std::make_move_iterator(batch.begin()),
                std::make_move_iterator(batch.end()));
  size_t dropped = 0;
  if (events.size() > kMaxEvents) {
    dropped = events.size() - kMaxEvents;
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  if (save(events)) removedFromFront_ += dropped;
  sendAutoIfDue();
}

void ErrorReporter::sendAutoIfDue() {
  if (!Settings(d_.defaults).reportAuto()) return;
  const double now = d_.wallClock();
  const double last = d_.defaults.real(Settings::kReportLastAutoSend).value_or(0);
  // A last send more than one interval in the future (a clock that was wrong then) blocks
  // nothing; a small step back of the clock still waits.
  if (now - last < kAutoSendInterval && last - now <= kAutoSendInterval) return;
  if (load().empty()) return;
  // Stored before sending, so a failed attempt also waits a whole interval.
  d_.defaults.set(Settings::kReportLastAutoSend, now);
  post(Kind::automatic, std::nullopt, {}, nullptr);
}

void ErrorReporter::post(Kind kind, std::optional<std::string> message,
                         std::vector<std::string> samples, Done done) {
  const std::vector<ErrorEvent> snapshot = load();
  const Snapshot taken{snapshot.size(), removedFromFront_};

  OrderedJson body = OrderedJson::object();
  body["app"] = "sorim-keys";
  body["appVersion"] = appVersion(d_.bundle);
  body["os"] = d_.osName();
  body["installId"] = Settings(d_.defaults).installId();
  body["kind"] = kind == Kind::automatic ? "auto" : "manual";
  OrderedJson events = OrderedJson::array();
  const size_t first = snapshot.size() > kEventsPerReport ? snapshot.size() - kEventsPerReport : 0;
  for (size_t i = first; i < snapshot.size(); ++i) events.push_back(eventJson(snapshot[i]));
  body["events"] = std::move(events);
  if (message) body["message"] = *message;
  if (!samples.empty()) body["samples"] = samples;

  platform::HttpRequest request;
  request.method = "POST";
  request.url = endpoint(d_.bundle, *d_.http);
  request.headers = {{"content-type", "application/json"}};
  request.body = dump(body);
  request.timeoutSeconds = kRequestTimeout;

  if (!network_) return;  // shutting down
  {
    std::lock_guard lock(flightMutex_);
    ++inFlight_;
  }
  network_->submit([this, request = std::move(request), taken, done = std::move(done)]() mutable {
    const auto result = d_.http->send(request);
    bool ok = false;
    std::string error;
    if (const auto* response = std::get_if<platform::HttpResponse>(&result)) {
      ok = response->status >= 200 && response->status <= 299;
      if (!ok) error = "서버 응답 " + std::to_string(response->status);
    } else {
      // The person reads a short Korean text; the transport's own words go to the log.
      const auto& failure = std::get<platform::HttpError>(result);
      error = platform::transportProblem(failure.kind);
      d_.log.write("Sorim 보고: " + platform::scrubbed(failure.message));
    }
    onQueue([this, taken, ok, done = std::move(done), error = std::move(error)]() mutable {
      finishPost(taken, ok, std::move(done), std::move(error));
      std::lock_guard lock(flightMutex_);
      if (--inFlight_ == 0) flightDone_.notify_all();
    });
  });
}

void ErrorReporter::finishPost(Snapshot snapshot, bool ok, Done done, std::string error) {
  if (ok) {
    // Without the lock the events stay and go again with the next report: nothing is lost.
    if (const platform::FileLock lock(file_, kLockWaitSeconds); lock.locked()) {
      auto events = load();
      // Events of the snapshot that already left the front (the 500 limit, or an earlier report
      // over the same events) are not removed twice: what follows them is newer.
      const uint64_t gone = removedFromFront_ - snapshot.removedBefore;
      size_t remove = snapshot.count > gone ? snapshot.count - static_cast<size_t>(gone) : 0;
      remove = std::min(remove, events.size());
      events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(remove));
      if (save(events)) removedFromFront_ += remove;
    }
    error.clear();
  }
  if (done)
    d_.main.async([done = std::move(done), ok, error = std::move(error)]() mutable {
      done(ok, std::move(error));
    });
}

}  // namespace sorim
