// Every line the input method, its windows' reporter, the settings and dictionary files and the
// updater write to the log, with a secret and a marked sentence planted in every input they
// read: the environment, the keychain, the settings, the user's files, and every server answer
// (which echoes back what it was sent). Neither ever appears in a log line, in the error log file
// or in an automatic report.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/report/error_reporter.h"
#include "app/settings.h"
#include "app/update/bundle_signature.h"
#include "app/update/sha256.h"
#include "app/update/updater.h"
#include "engine/langid/engine.h"
#include "platform/defaults_store.h"
#include "platform/log_scrub.h"
#include "platform/notification_center.h"
#include "tests/app/input/controller_harness.h"
#include "tests/app/update/update_test_support.h"

namespace sorim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A secret shaped like a key, and one that looks like nothing in particular.
const std::string kShapedSecret = "sk-ant-api03-Pl4ntedKeyShapedSecretXyZ0123456789";
const std::string kPlainSecret = "plantedplainsecret";
// The marked sentence: its words are in the user's dictionary, so it is typed as written.
const std::string kMarkerKorean = "표식문장";
const std::string kMarkerLatin = "markedsentence";
const std::string kTypedSentence = "dkssudgktpdu vytlranswkd markedsentence";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What must never be found, whatever the case.
const std::vector<std::string>& planted() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> secrets = {kShapedSecret, kPlainSecret, kMarkerKorean, kMarkerLatin,
                                        // Parts a cut or a re-encoding would leave.
                                        "Pl4ntedKeyShaped", "plantedplain", "표식"};
    const std::string escaped = json(kMarkerKorean).dump(-1, ' ', true);
    secrets.push_back(escaped.substr(1, escaped.size() - 2));
    return secrets;
  }();
  return all;
}

void expectClean(const std::string& where, const std::string& text) {
  const std::string folded = lower(text);
  for (const auto& secret : planted()) {
    EXPECT_EQ(folded.find(lower(secret)), std::string::npos)
        << where << " holds \"" << secret << "\": " << text;
  }
}

// Everything the server was sent, echoed back in its words.
std::string echo(const testing::LoopbackServer::Request& request) {
  std::string all = request.path + " " + request.body;
  for (const auto& [name, value] : request.headers) all += " " + name + ": " + value;
  return all;
}

// How the provider answers: each way a server's words can carry what it was sent.
enum class Answer {
  errorEchoingEverything,  // {"error": {"message": …}} with the key and the text
  bearerError,             // the key after "Bearer", as one provider words it
  notJson,                 // an HTML page with the text in it
  unfinished,              // a stop reason that is the text itself
  farFromTheText,          // an answer the guard throws away
  protectedWordChanged,    // an answer that changes a dictionary word
  escapedEcho,             // the text inside the message as a JSON string escaped to ASCII
  count
};

testing::LoopbackServer::Response answerFor(Answer mode,
                                            const testing::LoopbackServer::Request& request) {
  const std::string echoed = echo(request);
  std::string key;
  for (const char* name : {"x-api-key", "authorization", "x-goog-api-key"})
    if (auto it = request.headers.find(name); it != request.headers.end()) key = it->second;
  // The user's text as the request carried it.
  std::string text;
  if (auto body = json::parse(request.body, nullptr, false); !body.is_discarded()) {
    const std::string dumped = body.dump();
    const size_t start = dumped.find("<text>\\n");
    const size_t end = dumped.find("\\n</text>");
    if (start != std::string::npos && end != std::string::npos)
      text = json::parse("\"" + dumped.substr(start + 8, end - start - 8) + "\"").get<std::string>();
  }
  const auto claude = [](const std::string& answer) {
    return json{{"stop_reason", "end_turn"},
                {"content", json::array({{{"type", "text"}, {"text", answer}}})},
                {"status", "completed"},
                {"output", json::array({{{"type", "message"},
                                         {"content", json::array({{{"type", "output_text"},
                                                                   {"text", answer}}})}}})},
                {"candidates", json::array({{{"finishReason", "STOP"},
                                             {"content", {{"parts", json::array({{{"text", answer}}})}}}}})},
                {"choices", json::array({{{"message", {{"content", answer}}}}})}}
        .dump();
  };
  switch (mode) {
    case Answer::errorEchoingEverything:
      return {401, json{{"error", {{"message", "Invalid request: " + echoed}, {"type", text}}}}.dump()};
    case Answer::bearerError:
      return {401, json{{"error", {{"message", "Incorrect API key provided: Bearer " + key +
                                                   " (" + text + ")"}}}}
                       .dump()};
    case Answer::notJson:
      return {502, "<html><body>Bad gateway for " + echoed + "</body></html>", "text/html"};
    case Answer::unfinished:
      return {200, json{{"stop_reason", text + " " + key}, {"status", text + " " + key},
                        {"candidates", json::array({{{"finishReason", text + key}}})},
                        {"choices", json::array()}}
                       .dump()};
    case Answer::farFromTheText:
      return {200, claude("전혀 다른 대답 " + text + " " + text + " " + key)};
    case Answer::protectedWordChanged: {
      std::string changed = text;
      if (const size_t at = changed.find(kMarkerKorean); at != std::string::npos)
        changed.replace(at, kMarkerKorean.size(), "표식 문장");
      return {200, claude(changed)};
    }
    case Answer::escapedEcho:
      return {400, json{{"error", {{"message", "bad input " + json(text).dump(-1, ' ', true)}}}}.dump()};
    case Answer::count:
      break;
  }
  return {500, "{}"};
}

// An HTTP client in memory that answers with what the handler says.
class AnsweringHttp : public platform::HttpClient {
 public:
  using Answer = std::variant<platform::HttpResponse, platform::HttpError>;
  explicit AnsweringHttp(std::function<Answer(const platform::HttpRequest&)> handler)
      : handler_(std::move(handler)) {}
  Answer send(const platform::HttpRequest& request) override {
    Answer answer = handler_(request);
    auto* response = std::get_if<platform::HttpResponse>(&answer);
    if (response && !request.saveTo.empty()) {
      std::ofstream(request.saveTo, std::ios::binary | std::ios::trunc) << response->body;
      response->body.clear();
    }
    return answer;
  }

 private:
  std::function<Answer(const platform::HttpRequest&)> handler_;
};

// A folder for the files of the run, removed at the end.
struct Folder {
  Folder() {
    char pattern[] = "/tmp/sorim-log-scan-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

TEST(LogScanTest, NoSecretAndNoTypedTextReachesAnyLog) {
  Folder folder;
  platform::CapturingLog log;
  std::atomic<int> mode = 0;
  testing::LoopbackServer provider([&](const testing::LoopbackServer::Request& request) {
    if (request.path.ends_with("/models"))
      return testing::LoopbackServer::Response{200, R"({"data": [{"id": "tiny-ko"}]})"};
    return answerFor(static_cast<Answer>(mode.load()), request);
  });
  std::vector<std::string> reports;  // what reached the report service
  std::mutex reportsMutex;
  testing::LoopbackServer reportService([&](const testing::LoopbackServer::Request& request) {
    std::lock_guard lock(reportsMutex);
    reports.push_back(request.body);
    return testing::LoopbackServer::Response{500, "{\"error\": \"" + kPlainSecret + "\"}"};
  });

  // --- The input method, with the error reporter behind it.
  {
    testing::ControllerWorld world(Engine::classifier(), false);
    // Environment: the Claude key; keychain: the others (one of them locked).
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    keychain->add(std::string(kKeychainService), "openai-api-key", "x", kShapedSecret);
    keychain->add(std::string(kKeychainService), "gemini-api-key", "x", kPlainSecret + "G");
    auto keys = std::make_shared<APIKeys>(keychain, [](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "ANTHROPIC_API_KEY") return " " + kPlainSecret + "\n";
      return std::nullopt;
    });
    for (const CloudProvider each : kAllCloudProviders) (void)keys->isConfigured(each);
    const std::string base = provider.baseUrl();
    auto http =
        std::make_shared<platform::CurlHttpClient>(platform::CurlHttpClient::Schemes::httpAndHttps);
    platform::MemoryDefaultsStore& defaults = world.defaults;
    // Settings: the sentence and the secret wherever a string goes.
    defaults.set(Settings::kSpellLocalUrl, base + "/v1");
    defaults.set(Settings::kSpellLocalModel, kMarkerKorean + kPlainSecret);
    defaults.set(std::string(Settings::kSpellModelPrefix) + "claude", kPlainSecret);
    defaults.set(Settings::kEnglishApps, std::vector<std::string>{kMarkerKorean, kShapedSecret});
    defaults.set(Settings::kSpellWhileTyping, true);
    defaults.set(Settings::kSpellChunkWords, int64_t{1});
    auto local = LocalCorrector::create(http, [&defaults] {
      const Settings s(defaults);
      return LocalServerChoice{s.spellLocalUrl(), s.spellLocalModel()};
    });
    local->probe();
    world.context.apiKeys = keys;
    world.context.spellChecker = std::make_shared<SpellChecker>(
        keys, http, world.pool, CloudEndpoints{base, base, base}, local);
    const auto bundle = platform::Bundle::fromXml(
        folder.path / "bundle",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>SorimReportURL</key><string>" +
            reportService.baseUrl() + "/r</string></dict></plist>");
    auto reporter = std::make_unique<ErrorReporter>(ErrorReporter::Dependencies{
        .defaults = defaults,
        .http = http,
        .main = world.main,
        .log = log,
        .bundle = bundle,
        .folder = folder.path / "data"});
    world.context.errors = reporter.get();
    // The user's dictionary: the marked words, a secret, a line that is not UTF-8.
    std::ofstream(world.context.userWordsFile, std::ios::binary)
        << "\xEF\xBB\xBF" << kMarkerKorean << "\n" << kMarkerLatin << "\n" << kPlainSecret << "\n\xff"
        << kMarkerKorean << "\n";
    auto controller = SorimInputController::create(world.context);
    auto client = std::make_shared<testing::FakeClient>();
    client->bundleId = "org.example.editor";

    const auto press = [&](char c) {
      const platform::KeyCode code = c == ' '    ? platform::KeyCode::space
                                     : c == '\t' ? platform::KeyCode::tab
                                                 : platform::KeyCode::other;
      controller->handle({platform::EventType::keyDown, code, platform::Modifiers::none,
                          std::string(1, c)},
                         client);
    };
    for (const SpellEngine engine : {SpellEngine::claude, SpellEngine::openai, SpellEngine::gemini,
                                     SpellEngine::onDevice}) {
      defaults.set(Settings::kSpellEngine, std::string(rawValue(engine)));
      for (int m = 0; m < static_cast<int>(Answer::count); ++m) {
        SCOPED_TRACE(std::string(rawValue(engine)) + " answer " + std::to_string(m));
        mode = m;
        // Each error is sent at once.
        defaults.set(Settings::kReportLastAutoSend, 0.0);
        controller->activateServer(client);
        for (const char c : kTypedSentence + " ") press(c);
        press('\t');
        press('\t');
        controller->commitComposition(client);
        world.main.runUntilIdle();
        (void)controller->menu();
      }
    }
    // The chunks corrected while typing answer in the background.
    for (int i = 0; i < 100 && world.main.waitForWork(std::chrono::milliseconds(50)); ++i)
      world.main.runUntilIdle();
    (void)reporter->pendingCount();  // the reporter's queue has done its work
    reporter.reset();
    EXPECT_FALSE(client->documentText().empty());
    for (const auto& line : world.log.messages()) log.write(line);
    // The error log file holds labels, engines and models only.
    std::ifstream errors(folder.path / "data" / "errors.jsonl", std::ios::binary);
    const std::string errorLog((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(errorLog.empty());
    expectClean("errors.jsonl", errorLog);
  }
  {
    std::lock_guard lock(reportsMutex);
    EXPECT_FALSE(reports.empty());
    for (const auto& report : reports) expectClean("an automatic report", report);
  }

  // --- The settings file: damaged with the secret and the sentence in it, unreadable, linked to
  // something else.
  {
    const fs::path dir = folder.path / "config";
    fs::create_directories(dir);
    const fs::path file = dir / "defaults.json";
    for (const std::string& text :
         {R"({"report.auto": false, ")" + kShapedSecret + R"(": ")" + kMarkerKorean + "\", oops " +
              kPlainSecret + "}",
          "\xff" + kMarkerLatin + kPlainSecret}) {
      std::ofstream(file, std::ios::binary) << text;
      platform::FileDefaultsStore store(file, log, 1.0, Settings::guardedWhenUnreadable());
      (void)store.boolean(Settings::kReportAuto);
      store.set(Settings::kProtectCode, false);
    }
    ::chmod(file.c_str(), 0);
    {
      platform::FileDefaultsStore store(file, log, 1.0, Settings::guardedWhenUnreadable());
      (void)store.boolean(Settings::kReportAuto);
    }
    ::chmod(file.c_str(), 0600);
  }

  // --- The updater: every answer of its server carries the secret and the sentence.
  {
    const fs::path installed = folder.path / "install" / "Sorim.app";
    testing::makeBundle(installed, "dev.sorim.inputmethod", "1.0", "1", "old");
    const SigningKeyPair key = generateSigningKey();
    const std::string planted = kMarkerKorean + " " + kShapedSecret + " " + kPlainSecret;
    const std::string manifestUrl = "https://updates.example/manifest.json";
    const std::string archiveUrl =
        "https://" + kPlainSecret + ".example/" + kMarkerLatin + "/" + kMarkerKorean + ".zip";
    std::atomic<int> round = 0;
    AnsweringHttp http([&](const platform::HttpRequest& request) -> AnsweringHttp::Answer {
      const bool manifest = request.url == manifestUrl;
      switch (round.load()) {
        case 0:
          return platform::HttpResponse{500, manifest ? planted : planted};
        case 1:
          return platform::HttpResponse{200, "{\"version\": \"" + planted + "\", " + planted};
        case 2:
          if (manifest) {
            return platform::HttpResponse{
                200, json{{"version", planted},
                          {"build", 2},
                          {"url", "https://updates.example/" + kPlainSecret + ".zip"},
                          {"sha256", std::string(64, 'a')},
                          {"notes", planted}}
                         .dump()};
          }
          return platform::HttpResponse{200, planted};
        case 3:
          // The transport names the host the manifest gave.
          if (manifest) {
            return platform::HttpResponse{
                200, json{{"version", "2.0"},
                          {"build", 2},
                          {"url", archiveUrl},
                          {"sha256", std::string(64, 'a')},
                          {"notes", planted}}
                         .dump()};
          }
          return platform::HttpError{"Could not resolve host: " + kPlainSecret + ".example (" +
                                         request.url + ")",
                                     platform::TransportError::hostNotFound};
        case 4: {
          // An archive that matches its checksum, its entries named by the server.
          static const std::string archive = testing::writeArchive(
              testing::ArchiveFormat::zip,
              {{testing::ArchiveEntry::Kind::file, "../" + planted, "x"},
               {testing::ArchiveEntry::Kind::file, "Sorim.app/" + planted, "x"}});
          if (manifest) {
            return platform::HttpResponse{
                200, json{{"version", "2.0"},
                          {"build", 2},
                          {"url", "https://updates.example/a.zip"},
                          {"sha256", sha256Hex(archive)},
                          {"notes", planted}}
                         .dump()};
          }
          return platform::HttpResponse{200, archive};
        }
        default:
          return platform::HttpError{"Could not connect to server", platform::TransportError::other};
      }
    });
    platform::ManualMainQueue main;
    platform::ThreadPool pool(1);
    platform::MemoryDefaultsStore defaults;
    platform::NotificationCenter notifications;
    UpdateBundleInfo info;
    info.manifestURL = manifestUrl;
    info.currentVersion = "1.0";
    info.currentBuild = 1;
    fs::create_directories(folder.path / "tmp");
    Updater updater({.main = main,
                     .pool = pool,
                     .http = http,
                     .defaults = defaults,
                     .log = log,
                     .notifications = notifications,
                     .bundleDirectory = installed,
                     .info = info,
                     .identity = {"TESTTEAM", key.publicKey},
                     .temporaryDirectory = folder.path / "tmp",
                     .wallClock = [] { return 1.7e9; },
                     .exitProcess = [] {}});
    for (int r = 0; r < 6; ++r) {
      round = r;
      bool reported = false;
      updater.check(true, [&](const std::string& status) {
        reported = true;
        expectClean("the updater's status", status);
      });
      for (int i = 0; i < 200 && !reported; ++i) {
        main.waitForWork(std::chrono::milliseconds(50));
        main.runUntilIdle();
      }
    }
    updater.stop();
  }

  // Every line written, of every part.
  const auto lines = log.messages();
  if (std::getenv("SORIM_SHOW_LOG")) {
    for (const auto& line : lines) std::cerr << line << "\n";
  }
  EXPECT_GT(lines.size(), 10u);
  for (const auto& line : lines) expectClean("the log", line);
}

// The scrub itself: what a server echoes loses the key and the text it was sent.
TEST(LogScanTest, ScrubbingTakesOutSecretsTextAndKeyShapes) {
  struct Row {
    std::string message;
    std::vector<std::string> secrets;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"API 오류: Incorrect API key provided: Bearer sk-proj-abc123", {},
       "API 오류: Incorrect API key provided: Bearer […]"},
      {"key AIzaSyAbCdEf0123456789 rejected", {}, "key […] rejected"},
      {"token Ab3dEf6hIj9kLm2nOp5qRs8tUv rejected", {}, "token […] rejected"},
      {"invalid: 안녕하세여 표식문장", platform::textPieces("안녕하세여 표식문장"),
       "invalid: […]"},
      {"echo 표식문장 only", platform::textPieces("안녕하세여 표식문장"), "echo […] only"},
      {"a\nb\tc", {}, "a b c"},
      {"/home/user/.config/sorim/defaults.json.corrupt-0123456789abcdef", {},
       "/home/user/.config/sorim/defaults.json.corrupt-0123456789abcdef"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(platform::scrubbed(row.message, row.secrets), row.expected);
  }
}

}  // namespace
}  // namespace sorim
