// The error log and reports against the real log file under a temporary XDG_DATA_HOME and a
// loopback report service that answers with a chosen status and can hold its answer back.
#include "app/report/error_reporter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "platform/xdg_dirs.h"
#include "tests/spell/loopback_server.h"

namespace sorim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LoopbackServer;

constexpr double kMarch1st = 1772356530;  // 2026-03-01T09:15:30Z

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A bundle whose Info.plist holds the given <key>/<value> entries.
platform::Bundle bundleWith(const fs::path& directory, const std::string& entries) {
  fs::create_directories(directory);
  std::ofstream(directory / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
      << "</dict></plist>\n";
  return platform::Bundle::load(directory);
}

std::string stringEntry(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key><string>" + value + "</string>";
}

// A temporary folder, removed at the end.
struct TemporaryFolder {
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "sorim-reporter-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The report service: answers every request with `status`, or holds the answers back until
// released.
class ReportService {
 public:
  ~ReportService() { release(); }

  void answerWith(int status) { status_ = status; }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Waits until that many requests have reached the service.
  bool waitForRequests(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count; });
  }
  std::string url() const { return server_.baseUrl() + "/public/ime/reports"; }
  std::vector<LoopbackServer::Request> requests() const { return server_.requests(); }
  std::vector<json> bodies() const {
    std::vector<json> out;
    for (const auto& request : server_.requests()) out.push_back(json::parse(request.body));
    return out;
  }

 private:
  LoopbackServer::Response answer() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
    return {status_.load(), "{}"};
  }

  std::atomic<int> status_{200};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int arrived_ = 0;
  LoopbackServer server_{[this](const LoopbackServer::Request&) { return answer(); }};
};

class ErrorReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temporary.path / "data").c_str(), 1);
    bundle = bundleWith(temporary.path / "bundle",
                        stringEntry("CFBundleShortVersionString", "2.1.0") +
                            stringEntry("CFBundleVersion", "57") +
                            stringEntry("SorimReportURL", service.url()));
  }
  void TearDown() override {
    service.release();
    ::unsetenv("XDG_DATA_HOME");
  }

  std::unique_ptr<ErrorReporter> makeReporter(std::optional<fs::path> folder = std::nullopt) {
    ErrorReporter::Dependencies d{.defaults = store,
                                  .http = http,
                                  .main = main,
                                  .log = log,
                                  .bundle = bundle,
                                  .wallClock = [this] { return clock.load(); }};
    if (folder) d.folder = *folder;
    return std::make_unique<ErrorReporter>(std::move(d));
  }
  void autoOff() { store.set(Settings::kReportAuto, false); }
  fs::path logFile() const { return temporary.path / "data" / "sorim" / "errors.jsonl"; }

  // Sends a manual report and runs its completion on the (test's) main queue.
  std::pair<bool, std::string> sendManual(ErrorReporter& reporter, std::string category,
                                          std::string detail, bool includeSamples) {
    std::optional<std::pair<bool, std::string>> result;
    const auto caller = std::this_thread::get_id();
    reporter.sendManual(std::move(category), std::move(detail), includeSamples,
                        [&](bool ok, std::string error) {
                          EXPECT_EQ(std::this_thread::get_id(), caller);
                          result.emplace(ok, std::move(error));
                        });
    reporter.waitUntilIdle();
    EXPECT_FALSE(result) << "the completion ran before the main queue did";
    main.runUntilIdle();
    EXPECT_TRUE(result);
    return result.value_or(std::make_pair(false, std::string("no completion")));
  }

  TemporaryFolder temporary;
  ReportService service;
  platform::MemoryDefaultsStore store;
  platform::ManualMainQueue main;
  platform::CapturingLog log;
  std::shared_ptr<platform::HttpClient> http = std::make_shared<platform::CurlHttpClient>(
      platform::CurlHttpClient::Schemes::httpAndHttps);
  std::atomic<double> clock{kMarch1st};
  platform::Bundle bundle;
};

// ---- Pieces ----

TEST(ErrorLogLineTest, OnlyCompleteEventsParse) {
  const ErrorEvent event{"2026-03-01T09:15:30Z", "spell", "claude", "claude-sonnet-5-5",
                         "시간 초과"};
  const std::string line = encodeErrorLogLine(event);
  EXPECT_EQ(line,
            R"({"at":"2026-03-01T09:15:30Z","type":"spell","engine":"claude",)"
            R"("model":"claude-sonnet-5-5","problem":"시간 초과"})");
  EXPECT_EQ(parseErrorLogLine(line), event);
  EXPECT_EQ(parseErrorLogLine(R"({"problem":"p","model":"m","engine":"e","type":"t","at":"a",)"
                              R"("extra":[1,2]})"),
            (ErrorEvent{"a", "t", "e", "m", "p"}));

  const char* rejected[] = {
      "",
      "garbage",
      R"({"at":"2026-03-01T09:15:30Z","type":"spell","eng)",  // half-written
      R"({"at":"a","type":"t","engine":"e","model":"m"})",    // no problem
      R"({"at":"a","type":"t","engine":"e","model":"m","problem":5})",
      R"({"at":"a","type":"t","engine":"e","model":"m","problem":null})",
      R"([{"at":"a","type":"t","engine":"e","model":"m","problem":"p"}])",
      R"({"at":"a","type":"t","engine":"e","model":"m","problem":"p"} trailing)",
      "{\"at\":\"a\",\"type\":\"t\",\"engine\":\"e\",\"model\":\"m\",\"problem\":\"\xff\"}",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseErrorLogLine(text), std::nullopt);
  }

  // Bytes that are not UTF-8 are written as U+FFFD, so the line still reads back.
  const auto replaced = parseErrorLogLine(encodeErrorLogLine({"a", "t", "e", "m", "bad \xff"}));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->problem, "bad \uFFFD");
}

TEST(FirstCharactersTest, CutsWholeUserPerceivedCharacters) {
  const std::string decomposedGak = "\u1100\u1161\u11A8";  // 각 as three conjoining jamo
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string korea = "\U0001F1F0\U0001F1F7";
  struct Row {
    std::string text;
    size_t count;
    std::string expected;
  } rows[] = {
      {"abcdef", 2, "ab"},
      {"abc", 5, "abc"},
      {"안녕하세요", 3, "안녕하"},
      {"안녕하세요", 5, "안녕하세요"},
      {decomposedGak + decomposedGak + decomposedGak, 2, decomposedGak + decomposedGak},
      {family + "x" + family, 1, family},
      {korea + korea, 1, korea},
      {"e\u0301e\u0301", 1, "e\u0301"},
      {"", 3, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text + " / " + std::to_string(row.count));
    EXPECT_EQ(firstCharacters(row.text, row.count), row.expected);
  }
}

TEST(Iso8601Test, WholeSecondsInUtc) {
  EXPECT_EQ(iso8601(kMarch1st), "2026-03-01T09:15:30Z");
  EXPECT_EQ(iso8601(kMarch1st + 0.999), "2026-03-01T09:15:30Z");
  EXPECT_EQ(iso8601(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso8601(std::nan("")), "1970-01-01T00:00:00Z");
}

TEST(OsDescriptionTest, NameAndVersionFromOsRelease) {
  struct Row {
    std::optional<OsRelease> release;
    std::string expected;
  } rows[] = {
      {OsRelease{"Debian GNU/Linux", "12"}, "Debian GNU/Linux 12"},
      {OsRelease{"Arch Linux", std::nullopt}, "Arch Linux"},
      {OsRelease{std::nullopt, "7"}, "Linux 7"},
      {OsRelease{"", ""}, "Linux"},
      {std::nullopt, "Linux 6.1.0-18-amd64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(osDescription(row.release, "6.1.0-18-amd64"), row.expected);
  }
  EXPECT_FALSE(currentOsDescription().empty());
}

TEST(ReportBundleTest, EndpointAndVersion) {
  TemporaryFolder temporary;
  const std::string builtIn(ErrorReporter::kBuiltInEndpoint);
  EXPECT_TRUE(builtIn.starts_with("https://"));
  EXPECT_TRUE(builtIn.ends_with("/public/ime/reports"));
  struct Row {
    std::string entries;
    std::string expected;
  } rows[] = {
      {"", builtIn},
      {stringEntry("SorimReportURL", ""), builtIn},
      {stringEntry("SorimReportURL", "not a url"), builtIn},
      {stringEntry("SorimReportURL", "/public/ime/reports"), builtIn},
      {stringEntry("SorimReportURL", "ftp://example.org/reports"), builtIn},
      {stringEntry("SorimReportURL", "https://"), builtIn},
      {"<key>SorimReportURL</key><integer>5</integer>", builtIn},
      // The production client speaks https only: plain http could never be sent.
      {stringEntry("SorimReportURL", "http://reports.example.org/x"), builtIn},
      {stringEntry("SorimReportURL", "http://127.0.0.1:8080/r"), builtIn},
      {stringEntry("SorimReportURL", "HTTP://reports.example.org/x"), builtIn},
      {stringEntry("SorimReportURL", "https://reports.example.org/x"),
       "https://reports.example.org/x"},
  };
  const platform::CurlHttpClient production;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entries);
    const auto bundle = bundleWith(temporary.path / std::to_string(n++), row.entries);
    EXPECT_EQ(ErrorReporter::endpoint(bundle, production), row.expected);
  }
  // The test client reaches plain http on loopback only.
  const platform::CurlHttpClient test(platform::CurlHttpClient::Schemes::httpAndHttps);
  const auto loopback =
      bundleWith(temporary.path / "loopback", stringEntry("SorimReportURL", "http://127.0.0.1:8080/r"));
  EXPECT_EQ(ErrorReporter::endpoint(loopback, test), "http://127.0.0.1:8080/r");
  const auto remote = bundleWith(temporary.path / "remote",
                                 stringEntry("SorimReportURL", "http://reports.example.org/x"));
  EXPECT_EQ(ErrorReporter::endpoint(remote, test), builtIn);
  EXPECT_EQ(ErrorReporter::appVersion(bundleWith(temporary.path / "v",
                                                 stringEntry("CFBundleShortVersionString", "2.1.0") +
                                                     stringEntry("CFBundleVersion", "57"))),
            "2.1.0 (57)");
  EXPECT_EQ(ErrorReporter::appVersion(bundleWith(temporary.path / "none", "")), "? (?)");
}

// ---- The log file ----

TEST_F(ErrorReporterTest, LogKeepsTheNewest500EventsOneLineEach) {
  autoOff();
  auto reporter = makeReporter();
  EXPECT_EQ(reporter->fileURL(), logFile());
  EXPECT_EQ(reporter->fileURL().parent_path(), xdg::dataFolder());
  for (int i = 0; i <= 500; ++i)
    reporter->record("spell", "claude", "claude-sonnet-5-5", "문제 " + std::to_string(i));
  EXPECT_EQ(reporter->pendingCount(), 500u);

  const std::string text = readFile(logFile());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto all = lines(text);
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front(), encodeErrorLogLine({"2026-03-01T09:15:30Z", "spell", "claude",
                                             "claude-sonnet-5-5", "문제 1"}));
  EXPECT_EQ(parseErrorLogLine(all.back())->problem, "문제 500");
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(ErrorReporterTest, CorruptAndHalfWrittenLinesAreSkippedThenDropped) {
  autoOff();
  const std::string good1 = encodeErrorLogLine({"a", "spell", "openai", "gpt", "하나"});
  const std::string good2 = encodeErrorLogLine({"b", "spell", "gemini", "-", "둘"});
  fs::create_directories(logFile().parent_path());
  std::ofstream(logFile(), std::ios::binary)
      << good1 << "\n\n{not json\n"
      << R"({"at":"x","type":"spell"})" << "\n"
      << good2 << "\n"
      << R"({"at":"2026-03-01T09:15:30Z","type":"sp)";  // cut off mid-line
  auto reporter = makeReporter();
  EXPECT_EQ(reporter->pendingCount(), 2u);

  reporter->record("spell", "claude", "-", "셋");
  EXPECT_EQ(reporter->pendingCount(), 3u);
  const auto all = lines(readFile(logFile()));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], good1);
  EXPECT_EQ(all[1], good2);
  EXPECT_EQ(parseErrorLogLine(all[2])->problem, "셋");
}

TEST_F(ErrorReporterTest, UnwritableFolderMakesRecordANoOp) {
  // A regular file where a folder should be: not writable even for root.
  std::ofstream(temporary.path / "blocker") << "x";
  auto reporter = makeReporter(temporary.path / "blocker" / "sorim");
  for (int i = 0; i < 3; ++i) reporter->record("spell", "claude", "-", "문제");
  reporter->addSample("원문", "원문");
  EXPECT_EQ(reporter->pendingCount(), 0u);
  EXPECT_EQ(reporter->sampleCount(), 1u);
  reporter->waitUntilIdle();
  EXPECT_TRUE(service.requests().empty());  // nothing logged, so nothing to report
  EXPECT_EQ(log.messages().size(), 1u) << "a failing save is told once, not on every record";
}

// What sits in the log's place must never crash, block or exhaust the input method: it reads as
// empty, is never replaced, and the reporter still ends.
TEST_F(ErrorReporterTest, WhatIsNotARegularFileOfOursReadsAsEmptyAndIsLeftAlone) {
  autoOff();
  const fs::path elsewhere = temporary.path / "elsewhere";
  fs::create_directories(elsewhere);
  struct Row {
    const char* what;
    std::function<void()> make;
  };
  const Row rows[] = {
      {"a folder", [&] { fs::create_directory(logFile()); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(logFile().c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", logFile()); }},
      {"a link to a folder", [&] { fs::create_symlink(elsewhere, logFile()); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::create_directories(logFile().parent_path());
    fs::remove_all(logFile());
    row.make();
    const auto type = fs::symlink_status(logFile()).type();
    auto reporter = makeReporter();
    EXPECT_EQ(reporter->pendingCount(), 0u);
    reporter->record("spell", "claude", "-", "문제");
    EXPECT_EQ(reporter->pendingCount(), 0u);
    reporter.reset();
    EXPECT_EQ(fs::symlink_status(logFile()).type(), type);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

// A huge log of junk is read only as far as 500 events can reach: its newest events count.
TEST_F(ErrorReporterTest, AHugeLogIsReadOnlyAtItsEnd) {
  autoOff();
  fs::create_directories(logFile().parent_path());
  {
    std::ofstream junk(logFile(), std::ios::binary);
    junk << "{\"junk\":";
  }
  fs::resize_file(logFile(), 100u << 20);  // 100 MiB of NULs
  {
    std::ofstream tail(logFile(), std::ios::binary | std::ios::app);
    tail << "\n";
    for (int i = 0; i < 600; ++i)
      tail << encodeErrorLogLine({"a", "spell", "claude", "-", std::to_string(i)}) << "\n";
  }
  auto reporter = makeReporter();
  EXPECT_EQ(reporter->pendingCount(), 500u);
  reporter->record("spell", "claude", "-", "new");
  EXPECT_EQ(reporter->pendingCount(), 500u);
  const auto all = lines(readFile(logFile()));
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(parseErrorLogLine(all.front())->problem, "101");
  EXPECT_EQ(parseErrorLogLine(all.back())->problem, "new");
}

// Two processes of the user recording into one log lose no event.
TEST_F(ErrorReporterTest, TwoProcessesLoseNoEvent) {
  autoOff();
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      {
        auto reporter = makeReporter();
        for (int i = 0; i < kEach; ++i) {
          reporter->record("spell", "claude", "-", std::to_string(process) + "/" + std::to_string(i));
          reporter->waitUntilIdle();  // one append each, so the two processes interleave
        }
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(lines(readFile(logFile())).size(), 2u * kEach);
}

TEST_F(ErrorReporterTest, ManyThreadsLoseNothing) {
  autoOff();
  auto reporter = makeReporter();
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        reporter->record("spell", "thread " + std::to_string(t), "-", std::to_string(i));
        reporter->addSample("원문 " + std::to_string(i), "교정 " + std::to_string(i));
        if (i % 10 == 0) reporter->pendingCount();
      }
    });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(reporter->pendingCount(), size_t{kThreads * kEach});
  EXPECT_EQ(reporter->sampleCount(), 5u);
  std::map<std::string, int> next;  // each thread's events in the order it recorded them
  const auto all = lines(readFile(logFile()));
  ASSERT_EQ(all.size(), size_t{kThreads * kEach});
  for (const auto& line : all) {
    const auto event = parseErrorLogLine(line);
    ASSERT_TRUE(event) << line;
    EXPECT_EQ(event->problem, std::to_string(next[event->engine]++));
  }
}

// ---- Samples and privacy ----

TEST_F(ErrorReporterTest, SamplesAreCutAndOnlyTheNewestFiveKept) {
  autoOff();
  auto reporter = makeReporter();
  reporter->addSample("그대로", "그대로");
  reporter->addSample("틀렷다", "틀렸다");
  reporter->addSample(repeat("가", 600), repeat("가", 600));
  reporter->addSample("a", "b");
  reporter->addSample(repeat("👍🏽", 499) + "한글", "x");
  EXPECT_EQ(reporter->sampleCount(), 5u);
  reporter->addSample("여섯째", "여섯째");
  EXPECT_EQ(reporter->sampleCount(), 5u);

  reporter->record("spell", "claude", "-", "문제");
  ASSERT_TRUE(sendManual(*reporter, "기타", "", true).first);
  const auto body = service.bodies().at(0);
  EXPECT_EQ(body["samples"], json::array({"틀렷다 → 틀렸다", repeat("가", 500), "a → b",
                                          repeat("👍🏽", 499) + "한", "여섯째"}));
}

TEST_F(ErrorReporterTest, TypedTextLeavesOnlyInAManualReportWithTheBoxTicked) {
  auto reporter = makeReporter();
  reporter->addSample("안녕하세여", "안녕하세요");
  reporter->record("spell", "claude", "claude-sonnet-5-5", "시간 초과");  // sends automatically
  reporter->waitUntilIdle();
  clock = kMarch1st + 1;
  EXPECT_TRUE(sendManual(*reporter, "기타", "설명", false).first);
  reporter->record("spell", "claude", "-", "시간 초과");  // within 600 s: not sent
  EXPECT_TRUE(sendManual(*reporter, "기타", "설명", true).first);

  const auto bodies = service.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  std::set<std::string> members;
  for (const auto& [name, value] : bodies[0].items()) members.insert(name);
  EXPECT_EQ(members,
            (std::set<std::string>{"app", "appVersion", "os", "installId", "kind", "events"}));
  EXPECT_EQ(bodies[0]["kind"], "auto");
  EXPECT_EQ(bodies[1]["kind"], "manual");
  EXPECT_FALSE(bodies[1].contains("samples"));
  EXPECT_EQ(bodies[1]["message"], "기타\n설명");
  EXPECT_EQ(bodies[2]["samples"], json::array({"안녕하세여 → 안녕하세요"}));
  for (size_t i : {0u, 1u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bodies[i].dump().find("안녕하세"), std::string::npos);
  }
}

// ---- Reports ----

TEST_F(ErrorReporterTest, RequestBodyMemberByMember) {
  auto reporter = makeReporter();
  EXPECT_FALSE(store.string(Settings::kInstallId));
  reporter->record("spell", "claude", "claude-sonnet-5-5", "시간 초과");
  reporter->waitUntilIdle();

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/public/ime/reports");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body.find('\n'), std::string::npos);  // compact
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["app"], "sorim-keys");
  EXPECT_EQ(body["appVersion"], "2.1.0 (57)");
  EXPECT_EQ(body["os"], currentOsDescription());
  const auto id = store.string(Settings::kInstallId);
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << *id;
  EXPECT_EQ(body["installId"], *id);
  EXPECT_EQ(body["kind"], "auto");
  EXPECT_EQ(body["events"], json::array({{{"at", "2026-03-01T09:15:30Z"},
                                          {"type", "spell"},
                                          {"engine", "claude"},
                                          {"model", "claude-sonnet-5-5"},
                                          {"problem", "시간 초과"}}}));
  EXPECT_EQ(reporter->pendingCount(), 0u);  // taken by the service
}

TEST_F(ErrorReporterTest, AutomaticReportsAtMostEvery600Seconds) {
  auto reporter = makeReporter();
  service.hold();
  reporter->record("spell", "claude", "-", "첫째");
  ASSERT_TRUE(service.waitForRequests(1));
  // Stored before the answer came.
  EXPECT_EQ(store.real(Settings::kReportLastAutoSend), kMarch1st);
  service.release();
  reporter->waitUntilIdle();
  EXPECT_EQ(reporter->pendingCount(), 0u);

  clock = kMarch1st + 599;
  reporter->record("spell", "claude", "-", "둘째");
  reporter->waitUntilIdle();
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(reporter->pendingCount(), 1u);

  clock = kMarch1st + 600;
  reporter->record("spell", "claude", "-", "셋째");
  reporter->waitUntilIdle();
  const auto bodies = service.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["events"].size(), 2u);
  EXPECT_EQ(bodies[1]["events"][0]["problem"], "둘째");
  EXPECT_EQ(reporter->pendingCount(), 0u);
  EXPECT_EQ(store.real(Settings::kReportLastAutoSend), kMarch1st + 600);
}

TEST_F(ErrorReporterTest, FailedAutomaticReportAlsoWaits) {
  service.answerWith(503);
  auto reporter = makeReporter();
  reporter->record("spell", "claude", "-", "첫째");
  reporter->waitUntilIdle();
  clock = kMarch1st + 100;
  reporter->record("spell", "claude", "-", "둘째");
  reporter->waitUntilIdle();
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(reporter->pendingCount(), 2u);

  // A last send stored far in the future (a clock that was wrong) does not stop reports for good.
  store.set(Settings::kReportLastAutoSend, kMarch1st + 86400 * 365);
  reporter->record("spell", "claude", "-", "셋째");
  reporter->waitUntilIdle();
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(ErrorReporterTest, AutoOffStopsAutomaticReportsButNotManualOnes) {
  autoOff();
  auto reporter = makeReporter();
  reporter->record("spell", "claude", "-", "문제");
  reporter->waitUntilIdle();
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(store.real(Settings::kReportLastAutoSend));
  EXPECT_EQ(sendManual(*reporter, "기타", "", false), std::make_pair(true, std::string()));
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(reporter->pendingCount(), 0u);
}

TEST_F(ErrorReporterTest, ReportSendsTheNewest100AndRemovesAllItHeld) {
  autoOff();
  auto reporter = makeReporter();
  for (int i = 0; i < 300; ++i) reporter->record("spell", "claude", "-", std::to_string(i));
  EXPECT_TRUE(sendManual(*reporter, "기타", "", false).first);
  const auto events = service.bodies().at(0)["events"];
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events.front()["problem"], "200");
  EXPECT_EQ(events.back()["problem"], "299");
  EXPECT_EQ(reporter->pendingCount(), 0u);
  EXPECT_EQ(readFile(logFile()), "");
}

TEST_F(ErrorReporterTest, ManualMessageIsTheCategoryAndTheDetailCut) {
  autoOff();
  auto reporter = makeReporter();
  struct Row {
    std::string category, detail, message;
  } rows[] = {
      {"맞춤법이 안 고쳐짐", "", "맞춤법이 안 고쳐짐"},
      {"기타", "탭을 눌러도\n그대로", "기타\n탭을 눌러도\n그대로"},
      {"기타", repeat("가", 3000), "기타\n" + repeat("가", 1997)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].message.substr(0, 40));
    // The samples box ticked with no samples sends no "samples" member.
    EXPECT_EQ(sendManual(*reporter, rows[i].category, rows[i].detail, true),
              std::make_pair(true, std::string()));
    const auto body = service.bodies().at(i);
    EXPECT_EQ(body["message"], rows[i].message);
    EXPECT_FALSE(body.contains("samples"));
    EXPECT_EQ(body["events"], json::array());
  }
}

TEST_F(ErrorReporterTest, FailedReportKeepsTheLogAndSaysWhy) {
  autoOff();
  std::string closedUrl;
  {
    LoopbackServer gone([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
    closedUrl = gone.baseUrl() + "/public/ime/reports";
  }
  struct Row {
    std::string name;
    int status;
    std::string url;
    std::string message;
  } rows[] = {
      {"404", 404, service.url(), "서버 응답 404"},
      {"503", 503, service.url(), "서버 응답 503"},
      // In Korean; the transport's English detail only in the log.
      {"refused", 200, closedUrl, "연결할 수 없음"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    service.answerWith(row.status);
    bundle = bundleWith(temporary.path / "bundles" / std::to_string(n++),
                        stringEntry("SorimReportURL", row.url));
    auto reporter = makeReporter();
    reporter->record("spell", "claude", "-", "문제");
    const auto [ok, error] = sendManual(*reporter, "기타", "", false);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, row.message);
    EXPECT_EQ(reporter->pendingCount(), 1u);
    std::error_code ignored;
    fs::remove(logFile(), ignored);
  }
  const auto logged = log.messages();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("Sorim 보고: ")) << logged[0];
  EXPECT_NE(logged[0].find("onnect"), std::string::npos) << "the transport's detail: " << logged[0];
}

TEST_F(ErrorReporterTest, EventsRecordedWhileAReportIsInFlightSurvive) {
  autoOff();
  struct Row {
    std::string name;
    int before;   // events in the log when the report is built
    int reports;  // reports in flight over the same events
  } rows[] = {{"one report", 10, 1}, {"full log", 500, 1}, {"two reports", 10, 2}};
  int requests = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto reporter = makeReporter();
    for (int i = 0; i < row.before; ++i) reporter->record("spell", "claude", "-", "old");
    service.hold();
    int done = 0;
    for (int r = 0; r < row.reports; ++r) {
      reporter->sendManual("기타", "", false, [&](bool ok, std::string error) {
        EXPECT_EQ(error, "");
        done += ok;
      });
      ASSERT_TRUE(service.waitForRequests(++requests));
    }
    for (int i = 0; i < 3; ++i) reporter->record("spell", "claude", "-", "new");
    EXPECT_EQ(reporter->pendingCount(), std::min<size_t>(row.before + 3, 500));
    service.release();
    reporter->waitUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(done, row.reports);
    const auto all = lines(readFile(logFile()));
    ASSERT_EQ(all.size(), 3u);
    for (const auto& line : all) EXPECT_EQ(parseErrorLogLine(line)->problem, "new");
    std::error_code ignored;
    fs::remove(logFile(), ignored);
  }
}

}  // namespace
}  // namespace sorim
