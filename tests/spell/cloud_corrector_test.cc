// The cloud correctors and the correction driver against a loopback server that answers as each
// provider would.
#include "spell/cloud_corrector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "spell/spell_checker.h"
#include "tests/spell/loopback_server.h"
#include "tests/spell/virtual_clock.h"

namespace sorim {
namespace {

using nlohmann::json;
using testing::LoopbackServer;

std::string claudeAnswer(const std::string& text, const std::string& stop = "end_turn") {
  return json{{"stop_reason", stop},
              {"content", json::array({{{"type", "text"}, {"text", text}}})}}
      .dump();
}

std::string openaiAnswer(const std::string& text) {
  return json{{"status", "completed"},
              {"output",
               json::array({{{"type", "reasoning"}, {"summary", json::array()}},
                            {{"type", "message"},
                             {"content", json::array({{{"type", "output_text"}, {"text", text}}})}}})}}
      .dump();
}

std::string geminiAnswer(const std::string& text) {
  return json{{"candidates",
               json::array({{{"finishReason", "STOP"},
                             {"content",
                              {{"parts", json::array({{{"text", "생각 중"}, {"thought", true}},
                                                      {{"text", text}}})}}}}})}}
      .dump();
}

std::string answerFor(CloudProvider provider, const std::string& text) {
  switch (provider) {
    case CloudProvider::claude:
      return claudeAnswer(text);
    case CloudProvider::openai:
      return openaiAnswer(text);
    case CloudProvider::gemini:
      return geminiAnswer(text);
  }
  return {};
}

// Keys for every provider, and endpoints on the server.
struct Fixture {
  explicit Fixture(LoopbackServer& server)
      : keys(std::make_shared<APIKeys>(keychain, [](const char*) { return std::nullopt; })),
        http(std::make_shared<platform::CurlHttpClient>(
            platform::CurlHttpClient::Schemes::httpAndHttps)),
        endpoints{server.baseUrl(), server.baseUrl(), server.baseUrl()} {
    keys->saveKey(CloudProvider::claude, "sk-ant-test");
    keys->saveKey(CloudProvider::openai, "sk-test");
    keys->saveKey(CloudProvider::gemini, "AIza-test");
  }
  CloudCorrector corrector() { return CloudCorrector(keys, http, endpoints); }

  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<APIKeys> keys;
  std::shared_ptr<platform::HttpClient> http;
  CloudEndpoints endpoints;
};

TEST(CloudCorrectorTest, TextIsWrappedAsIs) {
  EXPECT_EQ(wrappedText(" 안녕 "), "<text>\n 안녕 \n</text>");
}

TEST(CloudCorrectorTest, RequestsCarryEachProvidersFormat) {
  LoopbackServer server([](const LoopbackServer::Request&) {
    return LoopbackServer::Response{200, "{}"};
  });
  Fixture f(server);
  const auto corrector = f.corrector();
  corrector.correct(CloudProvider::claude, "안녕", "claude-haiku-5-5", 5);
  corrector.correct(CloudProvider::openai, "안녕", "gpt-6-luna", 5);
  corrector.correct(CloudProvider::gemini, "안녕", "gemini-3.6-flash", 5);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);

  EXPECT_EQ(requests[0].path, "/v1/messages");
  EXPECT_EQ(requests[0].headers.at("x-api-key"), "sk-ant-test");
  EXPECT_EQ(requests[0].headers.at("anthropic-version"), "2026-10-21");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  const json claude = json::parse(requests[0].body);
  EXPECT_EQ(claude["thinking"]["type"], "disabled");
  EXPECT_EQ(claude["max_tokens"], 4096);
  EXPECT_EQ(claude["system"], std::string(correctionInstructions()));
  EXPECT_EQ(claude["messages"][0]["content"], "<text>\n안녕\n</text>");
  const json sonnet =
      json::parse(CloudCorrector::requestBody(CloudProvider::claude, "x", "claude-sonnet-5-5"));
  EXPECT_EQ(sonnet["thinking"]["type"], "between_tools");

  EXPECT_EQ(requests[1].path, "/v1/responses");
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer sk-test");
  const json openai = json::parse(requests[1].body);
  EXPECT_EQ(openai["reasoning"]["effort"], "none");
  EXPECT_EQ(openai["input"], "<text>\n안녕\n</text>");

  EXPECT_EQ(requests[2].path, "/v1beta/models/gemini-3.6-flash:generateContent");
  EXPECT_EQ(requests[2].headers.at("x-goog-api-key"), "AIza-test");
  const json gemini = json::parse(requests[2].body);
  EXPECT_EQ(gemini["generationConfig"]["thinkingConfig"]["thinkingLevel"], "MINIMAL");
  EXPECT_EQ(gemini["contents"][0]["parts"][0]["text"], "<text>\n안녕\n</text>");
}

TEST(CloudCorrectorTest, ReadsAnswersAndErrors) {
  struct Row {
    CloudProvider provider;
    int status;
    std::string body;
    std::string contentType;
    EngineResult expected;
  };
  const std::string rateLimited = R"({"error":{"type":"rate_limit","message":"rate limited"}})";
  const std::vector<Row> cases = {
      {CloudProvider::claude, 200, claudeAnswer("안녕하세요"), "application/json", "안녕하세요"},
      {CloudProvider::openai, 200, openaiAnswer("안녕하세요"), "application/json", "안녕하세요"},
      {CloudProvider::gemini, 200, geminiAnswer("안녕하세요"), "application/json", "안녕하세요"},
      {CloudProvider::claude, 429, rateLimited, "application/json",
       SpellError::api("API 오류: rate limited")},
      {CloudProvider::openai, 200, rateLimited, "application/json",
       SpellError::api("API 오류: rate limited")},
      {CloudProvider::claude, 200, claudeAnswer("안녕", "max_tokens"), "application/json",
       SpellError::api("교정이 끝나지 않았습니다 (max_tokens)")},
      {CloudProvider::gemini, 200, "{}", "application/json",
       SpellError::api("교정이 끝나지 않았습니다 (?)")},
      {CloudProvider::openai, 200, "[1]", "application/json",
       SpellError::api("응답을 읽지 못했습니다")},
      {CloudProvider::claude, 502, "<html><body>Bad gateway</body></html>", "text/html",
       SpellError{SpellError::Kind::decoding, "응답이 JSON이 아닙니다 (HTTP 502)"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(rawValue(row.provider)) + " " + row.body);
    LoopbackServer server([&](const LoopbackServer::Request&) {
      return LoopbackServer::Response{row.status, row.body, row.contentType};
    });
    Fixture f(server);
    EXPECT_EQ(f.corrector().correct(row.provider, "안녕", defaultModel(row.provider), 5),
              row.expected);
  }
}

TEST(CloudCorrectorTest, HostileAnswersAreErrorsNotCrashes) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string nested = R"({"a":{"b":[1,2,{"c":"d"}]}})";
  struct Row {
    CloudProvider provider;
    std::string body;
    EngineResult expected;
  };
  const SpellError notJson{SpellError::Kind::decoding, "응답이 JSON이 아닙니다 (HTTP 200)"};
  const std::vector<Row> cases = {
      {CloudProvider::claude, R"({"stop_reason":)" + deep + "}", notJson},
      {CloudProvider::openai, R"({"status":)" + deep + "}", notJson},
      {CloudProvider::gemini, R"({"candidates":[{"finishReason":)" + deep + "}]}", notJson},
      {CloudProvider::claude, R"({"error":{"message":)" + deep + "}}", notJson},
      // Members that are not strings are named, never serialised.
      {CloudProvider::claude, R"({"stop_reason":)" + nested + "}",
       SpellError::api("교정이 끝나지 않았습니다 ({…})")},
      {CloudProvider::openai, R"({"status":[1]})", SpellError::api("교정이 끝나지 않았습니다 ([…])")},
      {CloudProvider::gemini, R"({"candidates":[{"finishReason":5}]})",
       SpellError::api("교정이 끝나지 않았습니다 (5)")},
      {CloudProvider::claude, R"({"error":{"message":)" + nested + "}}",
       SpellError::api("API 오류: {…}")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(rawValue(row.provider)) + " " + row.body.substr(0, 60));
    EXPECT_EQ(CloudCorrector::answer(row.provider, 200, row.body), row.expected);
  }
}

TEST(CloudCorrectorTest, AnOversizedAnswerIsAbandoned) {
  LoopbackServer server([](const LoopbackServer::Request&) {
    return LoopbackServer::Response{200, claudeAnswer(std::string(2 * 1024 * 1024, 'a'))};
  });
  Fixture f(server);
  const auto result = f.corrector().correct(CloudProvider::claude, "안녕", "claude-haiku-5-5", 5);
  ASSERT_TRUE(std::holds_alternative<SpellError>(result));
  EXPECT_EQ(std::get<SpellError>(result).kind, SpellError::Kind::network);
}

TEST(CloudCorrectorTest, KeysWithControlCharactersAreNeverSent) {
  LoopbackServer server([](const LoopbackServer::Request&) {
    return LoopbackServer::Response{200, claudeAnswer("안녕")};
  });
  Fixture f(server);
  const std::string injected = "sk-ant-abc\r\nX-Injected: yes";
  EXPECT_EQ(f.corrector().check(CloudProvider::claude, injected, "claude-haiku-5-5", 5).kind,
            APIKeyCheck::Kind::invalid);
  EXPECT_EQ(f.corrector().check(CloudProvider::gemini, "AIza\nX: y", "gemini-3.6-flash", 5).kind,
            APIKeyCheck::Kind::invalid);
  const auto keys = std::make_shared<APIKeys>(
      f.keychain, [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "ANTHROPIC_API_KEY") return injected;
        return std::nullopt;
      });
  const CloudCorrector corrector(keys, f.http, f.endpoints);
  const auto result = corrector.correct(CloudProvider::claude, "안녕", "claude-haiku-5-5", 5);
  ASSERT_TRUE(std::holds_alternative<SpellError>(result));
  EXPECT_EQ(std::get<SpellError>(result).kind, SpellError::Kind::unavailable);
  EXPECT_TRUE(server.requests().empty());
  // The client itself refuses a header that would break into two.
  platform::CurlHttpClient http(platform::CurlHttpClient::Schemes::httpAndHttps);
  const auto sent = http.send({"GET", server.baseUrl(), {{"x-api-key", injected}}, "", 5});
  EXPECT_TRUE(std::holds_alternative<platform::HttpError>(sent));
  EXPECT_TRUE(server.requests().empty());
}

TEST(CloudCorrectorTest, TheTestClientSpeaksPlainHttpToLoopbackOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/v1", true}, {"http://127.1.2.3/", true},
      {"http://localhost:9/", true},      {"http://[::1]:9/", true},
      {"http://0.0.0.0:9/", false},       {"http://10.0.0.1/", false},
      {"http://127.0.0.1.example/", false}, {"http://api.example.com/", false},
      {"http://1270.0.0.1/", false},      {"not a url", false},
  };
  for (const auto& [url, loopback] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(platform::isLoopbackUrl(url), loopback);
  }
  platform::CurlHttpClient http(platform::CurlHttpClient::Schemes::httpAndHttps);
  const auto sent = http.send({"GET", "http://0.0.0.0:9/", {}, "", 2});
  ASSERT_TRUE(std::holds_alternative<platform::HttpError>(sent));
  EXPECT_NE(std::get<platform::HttpError>(sent).message.find("http"), std::string::npos);
}

TEST(CloudCorrectorTest, NoKeyAndNoServer) {
  auto keychain = std::make_shared<platform::MemoryKeychain>();
  auto keys = std::make_shared<APIKeys>(keychain, [](const char*) { return std::nullopt; });
  auto http = std::make_shared<platform::CurlHttpClient>(
      platform::CurlHttpClient::Schemes::httpAndHttps);
  const CloudCorrector noKey(keys, http, {"http://127.0.0.1:9", "http://127.0.0.1:9", ""});
  EXPECT_EQ(noKey.correct(CloudProvider::claude, "안녕", "claude-haiku-5-5", 2),
            EngineResult(SpellError::unavailable(
                "Claude API 키를 읽지 못했습니다 (입력기 메뉴에서 키를 다시 입력)")));
  keys->saveKey(CloudProvider::claude, "sk-ant-x");
  const auto refused = noKey.correct(CloudProvider::claude, "안녕", "claude-haiku-5-5", 2);
  ASSERT_TRUE(std::holds_alternative<SpellError>(refused));
  EXPECT_EQ(std::get<SpellError>(refused).kind, SpellError::Kind::network);
  // Production speaks https only: a plain http address is refused before anything is sent.
  const CloudCorrector production(keys, std::make_shared<platform::CurlHttpClient>(),
                                  {"http://127.0.0.1:9", "", ""});
  const auto plain = production.correct(CloudProvider::claude, "안녕", "claude-haiku-5-5", 2);
  ASSERT_TRUE(std::holds_alternative<SpellError>(plain));
  EXPECT_EQ(std::get<SpellError>(plain).kind, SpellError::Kind::network);
}

TEST(CloudCorrectorTest, KeyCheck) {
  int status = 200;
  LoopbackServer server([&](const LoopbackServer::Request&) {
    return LoopbackServer::Response{status, "{}"};
  });
  Fixture f(server);
  const auto corrector = f.corrector();
  EXPECT_EQ(corrector.check(CloudProvider::openai, "pk-wrong", "gpt-6-luna", 5),
            (APIKeyCheck{APIKeyCheck::Kind::invalid, "sk-로 시작하는 키가 아닙니다"}));
  EXPECT_EQ(corrector.check(CloudProvider::claude, "sk-nope", "claude-haiku-5-5", 5).kind,
            APIKeyCheck::Kind::invalid);
  EXPECT_TRUE(server.requests().empty());  // no traffic for a bad format

  EXPECT_EQ(corrector.check(CloudProvider::gemini, "anything", "gemini-3.6-flash", 5),
            APIKeyCheck::valid());
  EXPECT_EQ(server.requests().back().path, "/v1beta/models/gemini-3.6-flash");
  EXPECT_EQ(server.requests().back().method, "GET");
  status = 404;
  EXPECT_EQ(corrector.check(CloudProvider::gemini, "k", "gemini-3.6-flash", 5),
            (APIKeyCheck{APIKeyCheck::Kind::invalid,
                         "이 키로는 gemini-3.6-flash 모델을 쓸 수 없습니다"}));
  status = 401;
  EXPECT_EQ(corrector.check(CloudProvider::claude, "sk-ant-k", "claude-haiku-5-5", 5),
            (APIKeyCheck{APIKeyCheck::Kind::invalid, "Anthropic이(가) 키를 거부했습니다"}));
  EXPECT_EQ(server.requests().back().path, "/v1/models/claude-haiku-5-5");
  status = 500;
  EXPECT_EQ(corrector.check(CloudProvider::openai, "sk-k", "gpt-6-luna", 5),
            (APIKeyCheck{APIKeyCheck::Kind::unreachable, "확인 실패 (HTTP 500)"}));

  // Unreachable: a short Korean text for the person, the transport's own words for the log.
  const CloudCorrector nowhere(f.keys, f.http, {"http://127.0.0.1:9", "", ""});
  const APIKeyCheck offline = nowhere.check(CloudProvider::claude, "sk-ant-k", "claude-haiku-5-5", 5);
  EXPECT_EQ(offline.kind, APIKeyCheck::Kind::unreachable);
  EXPECT_EQ(offline.message, "네트워크 오류: 연결할 수 없음");
  EXPECT_FALSE(offline.note.empty());
}

// ---- the driver ----

class SpellCheckerTest : public ::testing::Test {
 protected:
  platform::ThreadPool pool_{2};
};

TEST_F(SpellCheckerTest, EndToEndPerProvider) {
  for (CloudProvider provider : kAllCloudProviders) {
    SCOPED_TRACE(std::string(rawValue(provider)));
    LoopbackServer server([&](const LoopbackServer::Request&) {
      return LoopbackServer::Response{200, answerFor(provider, "안녕하세요 반가워요")};
    });
    Fixture f(server);
    const SpellChecker checker(f.keys, f.http, pool_, f.endpoints);
    const SpellEngine engine = *spellEngineFromRaw(rawValue(provider));
    const auto outcome = checker.correctBlocking("안녕하세여 반가워요", engine, {}, {}, 5);
    EXPECT_EQ(outcome, (SpellOutcome{"안녕하세요 반가워요", true, engine, {}, {}}));
  }
}

TEST_F(SpellCheckerTest, OutcomesThatKeepTheUsersText) {
  std::string answer = claudeAnswer("안녕하세요");
  LoopbackServer server([&](const LoopbackServer::Request&) {
    return LoopbackServer::Response{200, answer};
  });
  Fixture f(server);
  const SpellChecker checker(f.keys, f.http, pool_, f.endpoints);
  const auto claude = SpellEngine::claude;

  EXPECT_EQ(checker.correctNow("hello there", claude, {}, {}),
            (SpellOutcome{"hello there", false, std::nullopt, "한글 없음", std::nullopt}));
  EXPECT_TRUE(server.requests().empty());

  answer = claudeAnswer("안녕하세요");
  EXPECT_EQ(checker.correctNow("안녕하세요", claude, {}, {}),
            (SpellOutcome{"안녕하세요", false, claude, std::nullopt, std::nullopt}));
  // A rejected answer tells the user why the first time; later ones of the kind only log.
  answer = claudeAnswer("안녕하세요.");
  EXPECT_EQ(checker.correctNow("안녕하세요", claude, {}, {}),
            (SpellOutcome{"안녕하세요", false, claude, "원문과 너무 달라 버림 (답 16바이트, 원문 15바이트)",
                          "답이 원문과 너무 달라 버림", Declined::tooDifferent}));
  EXPECT_EQ(checker.correctNow("안녕하세요", claude, {}, {}),
            (SpellOutcome{"안녕하세요", false, claude, "원문과 너무 달라 버림 (답 16바이트, 원문 15바이트)",
                          std::nullopt, Declined::tooDifferent}));
  answer = claudeAnswer("카카오 톡 보내요");
  EXPECT_EQ(checker.correctNow("카카오톡 보내요", claude, {}, {"카카오톡"}),
            (SpellOutcome{"카카오톡 보내요", false, claude,
                          "사용자 사전 단어(12바이트)를 바꿔 버림",
                          "답이 사용자 사전 단어를 바꿔 버림", Declined::protectedWord}));
  answer = R"({"error":{"message":"overloaded"}})";
  EXPECT_EQ(checker.correctNow("안녕", claude, {}, {}),
            (SpellOutcome{"안녕", false, claude, "API 오류: overloaded", "교정 AI 오류"}));
  // Each kind of failure in its own words: an answer that is not JSON is no network fault.
  answer = "<html>oops</html>";
  EXPECT_EQ(checker.correctNow("안녕", claude, {}, {}).problem, "교정 AI가 알 수 없는 응답을 보냄");

  // An unlisted model choice falls back to the provider's default model.
  answer = claudeAnswer("안녕");
  checker.correctNow("안녕", claude, {{CloudProvider::claude, "claude-2"}}, {});
  EXPECT_EQ(json::parse(server.requests().back().body)["model"], "claude-haiku-5-5");
}

TEST_F(SpellCheckerTest, ResolvingEngines) {
  auto keychain = std::make_shared<platform::MemoryKeychain>();
  auto keys = std::make_shared<APIKeys>(keychain, [](const char*) { return std::nullopt; });
  const SpellChecker checker(keys, std::make_shared<platform::CurlHttpClient>(), pool_);
  EXPECT_EQ(checker.resolve(SpellEngine::automatic), std::nullopt);
  EXPECT_EQ(checker.resolve(SpellEngine::onDevice), std::nullopt);  // no on-device model here
  keys->saveKey(CloudProvider::openai, "sk-o");
  keys->saveKey(CloudProvider::gemini, "AIza-g");
  EXPECT_EQ(checker.resolve(SpellEngine::automatic), SpellEngine::openai);
  EXPECT_EQ(checker.resolve(SpellEngine::claude), std::nullopt);  // no fallback from a choice
  EXPECT_EQ(checker.correctNow("안녕", SpellEngine::claude, {}, {}),
            (SpellOutcome{"안녕", false, std::nullopt, "쓸 수 있는 엔진 없음", "Claude API 키 없음"}));
  EXPECT_EQ(checker.correctNow("안녕", SpellEngine::onDevice, {}, {}).problem,
            "쓸 수 있는 교정 AI 없음");

  // A key that exists but cannot be read (locked): configured, but the engine cannot use it.
  keychain->setLocked(true);
  keys->deleteKey(CloudProvider::openai);
  keychain->add(std::string(kKeychainService), "openai-api-key", "x", "sk-locked");
  EXPECT_TRUE(keys->isConfigured(CloudProvider::openai));  // asked afresh, as the windows do
  const auto locked = checker.correctNow("안녕", SpellEngine::openai, {}, {});
  EXPECT_EQ(locked.engine, SpellEngine::openai);
  EXPECT_EQ(locked.problem, "ChatGPT API 키를 읽지 못함");
}

// The blocking deadline in virtual time: an answer that takes less than the deadline is used,
// one that comes at the deadline or later is not, and the caller never waits longer.
TEST_F(SpellCheckerTest, TheDeadlineOfABlockingCorrection) {
  struct Row {
    double answerAfter;
    double deadline;
    bool inTime;
  };
  for (const Row row : {Row{0, 6, true}, Row{5.9, 6, true}, Row{6, 6, false}, Row{8, 6, false},
                        Row{2.9, 3, true}, Row{3, 3, false}}) {
    SCOPED_TRACE(::testing::Message() << row.answerAfter << " s against " << row.deadline << " s");
    auto clock = std::make_shared<testing::VirtualClock>();
    LoopbackServer server([&](const LoopbackServer::Request&) {
      clock->sleepFor(row.answerAfter);
      return LoopbackServer::Response{200, claudeAnswer("안녕하세요")};
    });
    Fixture f(server);
    const SpellChecker checker(f.keys, f.http, pool_, f.endpoints, nullptr, clock);
    const auto outcome =
        checker.correctBlocking("안녕하세여", SpellEngine::claude, {}, {}, row.deadline);
    if (row.inTime) {
      EXPECT_EQ(outcome, (SpellOutcome{"안녕하세요", true, SpellEngine::claude, {}, {}}));
      EXPECT_EQ(clock->now(), row.answerAfter);
    } else {
      EXPECT_EQ(outcome, (SpellOutcome{"안녕하세여", false, SpellEngine::claude, "시간 초과",
                                       "응답이 늦어 건너뜀"}));
      EXPECT_EQ(clock->now(), row.deadline);
    }
    clock->release();  // a late answer goes out before the server stops
  }
}

TEST_F(SpellCheckerTest, ALateAnswerIsDroppedSafely) {
  // The answer takes 8 s; the caller waits 6 s.
  auto clock = std::make_shared<testing::VirtualClock>();
  auto server = std::make_unique<LoopbackServer>([clock](const LoopbackServer::Request& r) {
    if (r.method == "GET") return LoopbackServer::Response{200, "{}"};  // the probe after it
    clock->sleepFor(8);
    return LoopbackServer::Response{200, claudeAnswer("안녕하세요")};
  });
  auto fixture = std::make_unique<Fixture>(*server);
  auto checker = std::make_unique<SpellChecker>(fixture->keys, fixture->http, pool_,
                                                fixture->endpoints, nullptr, clock);
  const auto outcome = checker->correctBlocking("안녕하세여", SpellEngine::claude, {}, {}, 6);
  EXPECT_EQ(outcome, (SpellOutcome{"안녕하세여", false, SpellEngine::claude, "시간 초과",
                                   "응답이 늦어 건너뜀"}));
  EXPECT_EQ(clock->now(), 6) << "the caller waited for the answer";
  // The caller moves on and everything it owned goes away; the late answer then lands in memory
  // that the task itself keeps alive (checked under AddressSanitizer).
  checker.reset();
  fixture.reset();
  clock->advance(2);
  server.reset();  // waits for the late answer to be sent
}

// A provider that lets a sentence run out of time is skipped until its models list answers,
// asked with the key; then it is asked as before.
TEST_F(SpellCheckerTest, AProviderThatTimedOutIsSkippedUntilItAnswers) {
  auto clock = std::make_shared<testing::VirtualClock>();
  std::atomic<bool> hung = true;
  LoopbackServer server([&](const LoopbackServer::Request& r) {
    if (hung) clock->sleepFor(100);
    if (r.method == "GET") return LoopbackServer::Response{200, R"({"data":[]})"};
    return LoopbackServer::Response{200, claudeAnswer("안녕하세요")};
  });
  Fixture f(server);
  const SpellChecker checker(f.keys, f.http, pool_, f.endpoints, nullptr, clock);
  EXPECT_EQ(checker.correctBlocking("안녕하세여", SpellEngine::claude, {}, {}, 6).note, "시간 초과");
  const auto probed = [&] {
    for (const auto& r : server.requests())
      if (r.method == "GET") return true;
    return false;
  };
  while (!probed()) std::this_thread::yield();
  EXPECT_TRUE(checker.isSilent(SpellEngine::claude));
  const auto requests = server.requests();
  EXPECT_EQ(requests.back().path, "/v1/models");
  EXPECT_EQ(requests.back().headers.at("x-api-key"), "sk-ant-test");
  EXPECT_EQ(checker.correctBlocking("안녕하세여", SpellEngine::claude, {}, {}, 6).problem,
            "서버가 응답하지 않아 건너뜀");
  EXPECT_EQ(server.requests().size(), requests.size()) << "neither asked nor probed twice";
  EXPECT_FALSE(checker.isSilent(SpellEngine::openai)) << "only the provider that hung";

  hung = false;
  clock->advance(100);
  while (checker.isSilent(SpellEngine::claude)) std::this_thread::yield();
  EXPECT_EQ(checker.correctBlocking("안녕하세여", SpellEngine::claude, {}, {}, 6),
            (SpellOutcome{"안녕하세요", true, SpellEngine::claude, {}, {}}));
  clock->release();
}

// A keychain whose service never answers in time: every call waits 0.8 s of virtual time, then
// fails.
class StuckKeychain : public platform::MemoryKeychain {
 public:
  explicit StuckKeychain(std::shared_ptr<testing::VirtualClock> clock) : clock_(std::move(clock)) {}
  platform::KeychainRead find(const platform::KeychainQuery&) override {
    clock_->sleepFor(0.8);
    return {platform::KeychainStatus::notAvailable, std::nullopt, "timed out"};
  }

 private:
  std::shared_ptr<testing::VirtualClock> clock_;
};

TEST_F(SpellCheckerTest, ResolvingTheEngineNeverWaitsForTheKeychain) {
  auto clock = std::make_shared<testing::VirtualClock>();
  auto keys = std::make_shared<APIKeys>(std::make_shared<StuckKeychain>(clock),
                                        [](const char*) { return std::nullopt; });
  const SpellChecker checker(keys, std::make_shared<platform::CurlHttpClient>(), pool_, {},
                             nullptr, clock);
  // Each look-up of this keychain takes 0.8 s: resolving auto asks none of them, it uses what
  // is remembered (nothing yet: no key).
  const auto outcome = checker.correctBlocking("안녕하세여", SpellEngine::automatic, {}, {}, 2);
  EXPECT_EQ(outcome, (SpellOutcome{"안녕하세여", false, std::nullopt, "쓸 수 있는 엔진 없음",
                                   "쓸 수 있는 교정 AI 없음"}));
  EXPECT_EQ(clock->now(), 0);
  clock->release();
}

// The note goes to the log: a rejected answer is told by its size, never its text.
TEST_F(SpellCheckerTest, ARejectedAnswerIsToldBySizeInTheNote) {
  LoopbackServer server([](const LoopbackServer::Request&) {
    std::string long_;
    for (int i = 0; i < 30000; ++i) long_ += "가";
    return LoopbackServer::Response{200, claudeAnswer(long_)};
  });
  Fixture f(server);
  const SpellChecker checker(f.keys, f.http, pool_, f.endpoints);
  const auto outcome = checker.correctNow("안녕", SpellEngine::claude, {}, {});
  EXPECT_EQ(outcome.note, "원문과 너무 달라 버림 (답 90000바이트, 원문 6바이트)");
}

TEST_F(SpellCheckerTest, AsynchronousCorrection) {
  LoopbackServer server([](const LoopbackServer::Request&) {
    return LoopbackServer::Response{200, geminiAnswer("안녕하세요")};
  });
  Fixture f(server);
  const SpellChecker checker(f.keys, f.http, pool_, f.endpoints);
  platform::ManualMainQueue main;
  std::optional<SpellOutcome> result;
  checker.correct("안녕하세여", SpellEngine::gemini, {}, {}, [&](SpellOutcome outcome) {
    main.async([&, outcome] { result = outcome; });
  });
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "안녕하세요");
}

}  // namespace
}  // namespace sorim
