// The local corrector against a model server of our own on loopback (and an HTTP client in
// memory where a test must hold an exchange in flight), and the driver's choice between it and
// the cloud.
#include "spell/local_corrector.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "spell/spell_checker.h"
#include "tests/spell/fake_http.h"
#include "tests/spell/fake_model_server.h"

namespace sorim {
namespace {

using nlohmann::json;
using State = LocalServerStatus::State;
using testing::FakeHttpClient;
using testing::FakeModelServer;
using testing::LoopbackServer;

std::shared_ptr<platform::HttpClient> loopbackClient() {
  return std::make_shared<platform::CurlHttpClient>(
      platform::CurlHttpClient::Schemes::httpAndHttps);
}

// The user's choice, changeable while a corrector reads it from other threads.
struct Choice {
  LocalServerChoice get() const {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(LocalServerChoice choice) {
    std::lock_guard lock(mutex);
    value = std::move(choice);
  }
  LocalCorrector::ChoiceSource source() {
    return [this] { return get(); };
  }
  mutable std::mutex mutex;
  LocalServerChoice value;
};

std::string fixEnding(const std::string& text) {
  std::string out = text;
  for (size_t at; (at = out.find("세여")) != std::string::npos;) out.replace(at, 6, "세요");
  return out;
}

TEST(LocalCorrectorTest, AvailabilityIsTheLastProbesAnswer) {
  FakeModelServer server;
  Choice choice;
  choice.set({server.url(), ""});
  auto local = LocalCorrector::create(loopbackClient(), choice.source());

  // Asking costs nothing: before the first probe the server is simply not known to be there.
  EXPECT_FALSE(local->isAvailable());
  EXPECT_EQ(local->status().state, State::unknown);
  EXPECT_TRUE(server.requests().empty());

  server.setModels({"tiny-ko", "big-ko"});
  EXPECT_EQ(local->probe().state, State::connected);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].path, "/v1/models");
  EXPECT_TRUE(local->isAvailable());
  EXPECT_EQ(local->model(), "tiny-ko") << "the first listed model by default";
  choice.set({server.url() + "/", "big-ko"});
  EXPECT_EQ(local->model(), "big-ko");
  EXPECT_TRUE(local->isAvailable()) << "a trailing slash names the same address";

  // The server goes away: the cached answer stands until the next probe, without traffic.
  server.setDown(true);
  EXPECT_TRUE(local->isAvailable());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(local->probe().state, State::noServer);
  EXPECT_FALSE(local->isAvailable());
  EXPECT_EQ(local->model(), "");

  // A probe answer belongs to its address: another address is unknown until asked.
  server.setDown(false);
  local->probe();
  EXPECT_TRUE(local->isAvailable());
  choice.set({"http://127.0.0.1:9/v1", ""});
  EXPECT_FALSE(local->isAvailable());
  EXPECT_EQ(local->model(), "");
}

TEST(LocalCorrectorTest, WhatAProbeFinds) {
  struct Row {
    std::string name;
    FakeHttpClient::Answer answer;
    State state;
    std::vector<std::string> models;
  };
  const std::vector<Row> rows = {
      {"models", testing::modelsAnswer({"a", "b"}), State::connected, {"a", "b"}},
      {"no model", testing::modelsAnswer({}), State::noModel, {}},
      {"nothing listening", platform::HttpError{"Connection refused"}, State::noServer, {}},
      {"timeout", platform::HttpError{"Operation timed out", platform::TransportError::timedOut},
       State::noServer, {}},
      {"a web page", platform::HttpResponse{200, "<html></html>"}, State::noServer, {}},
      {"an error status", platform::HttpResponse{500, R"({"data":[{"id":"a"}]})"},
       State::noServer, {}},
      {"a redirect", platform::HttpResponse{302, ""}, State::noServer, {}},
      // Names we could not show, store or send back are left out; duplicates count once.
      {"odd names",
       platform::HttpResponse{
           200, R"({"data":[{"id":"ok"},{"id":"bad\nline"},{"id":""},{"id":7},{"name":"x"},)"
                R"({"id":")" + std::string(300, 'x') + R"("},{"id":"ok"},"plain"]})"},
       State::connected, {"ok"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto http = std::make_shared<FakeHttpClient>([&](const platform::HttpRequest&) { return row.answer; });
    auto local = LocalCorrector::create(
        http, [] { return LocalServerChoice{"http://localhost:11434/v1", ""}; });
    const LocalServerStatus status = local->probe();
    EXPECT_EQ(status.state, row.state);
    EXPECT_EQ(status.models, row.models);
    ASSERT_EQ(http->requests().size(), 1u);
    EXPECT_EQ(http->requests()[0].url, "http://localhost:11434/v1/models");
    EXPECT_EQ(http->requests()[0].timeoutSeconds, 1);
    EXPECT_EQ(http->requests()[0].maxResponseBytes, 1024u * 1024u);
  }
}

TEST(LocalCorrectorTest, PlainHttpGoesToThisMachineOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:11434/v1", true},  {"http://localhost:1234/v1", true},
      {"http://[::1]:8080/v1", true},       {"HTTP://127.0.0.1:11434/v1", true},
      {"https://models.example.org/v1", true},
      {"http://192.168.1.20:11434/v1", false}, {"http://models.example.org/v1", false},
      {"http://127.0.0.1.example.org/v1", false}, {"ftp://127.0.0.1/v1", false},
      {"127.0.0.1:11434/v1", false},         {"http://127.0.0.1:11434/v1 x", false},
      {"https://", false},                   {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(LocalCorrector::isAllowedUrl(url), allowed);
    if (allowed) continue;
    // Refused before anything is sent, for the probe and for a correction alike.
    auto http = std::make_shared<FakeHttpClient>(
        [](const platform::HttpRequest&) { return testing::modelsAnswer({"a"}); });
    auto local = LocalCorrector::create(http, [url] { return LocalServerChoice{url, "a"}; });
    EXPECT_EQ(local->probe().state, State::badAddress);
    const auto result = local->correct("안녕", 5);
    ASSERT_TRUE(std::holds_alternative<SpellError>(result));
    EXPECT_EQ(std::get<SpellError>(result).kind, SpellError::Kind::unavailable);
    EXPECT_TRUE(http->requests().empty());
  }
}

TEST(LocalCorrectorTest, RefreshingJoinsAProbeInFlight) {
  auto http = std::make_shared<FakeHttpClient>(
      [](const platform::HttpRequest&) { return testing::modelsAnswer({"tiny"}); });
  auto local = LocalCorrector::create(
      http, [] { return LocalServerChoice{"http://127.0.0.1:11434/v1", ""}; });
  platform::ThreadPool pool(2);
  http->closeGate();
  std::promise<LocalServerStatus> first, second;
  local->refresh(pool, [&](const LocalServerStatus& s) { first.set_value(s); });
  http->waitForRequests(1);
  local->refresh(pool, [&](const LocalServerStatus& s) { second.set_value(s); });
  local->refresh(pool);
  EXPECT_FALSE(local->isAvailable()) << "still asking";
  http->openGate();
  EXPECT_EQ(first.get_future().get().state, State::connected);
  EXPECT_EQ(second.get_future().get().state, State::connected);
  EXPECT_EQ(http->requests().size(), 1u);
  EXPECT_TRUE(local->isAvailable());
}

TEST(LocalCorrectorTest, ChatRequest) {
  FakeModelServer server;
  server.setModels({"tiny-ko", "big-ko"});
  server.setCorrect(fixEnding);
  Choice choice;
  choice.set({server.url(), "big-ko"});
  auto local = LocalCorrector::create(loopbackClient(), choice.source());
  local->probe();

  EXPECT_EQ(local->correct("안녕하세여", 5), EngineResult(std::string("안녕하세요")));
  auto chats = server.requests("/v1/chat/completions");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].method, "POST");
  EXPECT_EQ(chats[0].headers.at("content-type"), "application/json");
  EXPECT_FALSE(chats[0].headers.contains("authorization"));
  const json body = json::parse(chats[0].body);
  EXPECT_EQ(body["model"], "big-ko");
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["max_tokens"], LocalCorrector::maxTokens("안녕하세여"));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], std::string(correctionInstructions()));
  EXPECT_EQ(body["messages"][1]["role"], "user");
  EXPECT_EQ(body["messages"][1]["content"], "<text>\n안녕하세여\n</text>");

  // A chosen model the server no longer lists is never replaced by another behind the user's
  // back: it is named as missing, and nothing is sent.
  choice.set({server.url(), "gone"});
  EXPECT_EQ(local->model(), "");
  EXPECT_EQ(local->missingModel(), "gone");
  EXPECT_EQ(local->correct("안녕하세여", 5),
            EngineResult(SpellError{SpellError::Kind::noModel,
                                    "로컬 모델 서버에 고른 모델이 없습니다"}));
  EXPECT_EQ(server.requests("/v1/chat/completions").size(), 1u);
  // No choice: the server's first model.
  choice.set({server.url(), ""});
  EXPECT_EQ(local->missingModel(), "");
  local->correct("  ", 5);  // whitespace is still wrapped and sent as it is
  chats = server.requests("/v1/chat/completions");
  EXPECT_EQ(json::parse(chats.back().body)["model"], "tiny-ko");
  EXPECT_EQ(json::parse(chats.back().body)["messages"][1]["content"], "<text>\n  \n</text>");

  // The answer's length is bounded: a faithful copy of the text fits, a runaway answer does not.
  EXPECT_EQ(LocalCorrector::maxTokens(""), 64);
  EXPECT_GE(LocalCorrector::maxTokens("안녕하세여 반가워여"), 64 + 28);
  EXPECT_EQ(LocalCorrector::maxTokens(std::string(100000, 'a')), 4096);
}

TEST(LocalCorrectorTest, ServerFailuresAreNamed) {
  struct Row {
    std::string name;
    LoopbackServer::Response response;
    EngineResult expected;
  };
  const std::vector<Row> rows = {
      {"finished", {200, testing::chatAnswer("안녕하세요")}, std::string("안녕하세요")},
      {"cut at the token limit",
       {200, testing::chatAnswer("안녕하", "length")},
       SpellError::api("교정이 끝나지 않았습니다 (length)")},
      {"no content", {200, R"({"choices":[{"message":{},"finish_reason":"stop"}]})"},
       std::string()},
      {"no choices", {200, R"({"choices":[]})"}, SpellError::api("응답을 읽지 못했습니다")},
      {"model loading",
       {503, R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})"},
       SpellError::api("로컬 모델을 아직 불러오는 중입니다 (Loading model)")},
      {"unknown model",
       {404, R"({"error":{"message":"model \"tiny-ko\" not found, try pulling it first"}})"},
       SpellError::api("로컬 모델 서버에 tiny-ko 모델이 없습니다 (model \"tiny-ko\" not found, "
                       "try pulling it first)")},
      {"refused",
       {400, R"({"error":"the request exceeds the available context size"})"},
       SpellError::api("로컬 모델 서버가 요청을 거절했습니다 (HTTP 400): the request exceeds the "
                       "available context size")},
      {"an error with status 200", {200, R"({"error":{"message":"busy"}})"},
       SpellError::api("로컬 모델 서버가 요청을 거절했습니다 (HTTP 200): busy")},
      {"a web page", {502, "<html>bad gateway</html>", "text/html"},
       SpellError{SpellError::Kind::decoding, "응답이 JSON이 아닙니다 (HTTP 502)"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeModelServer server;
    server.setChatFailure(row.response);
    auto local = LocalCorrector::create(
        loopbackClient(), [url = server.url()] { return LocalServerChoice{url, ""}; });
    local->probe();
    EXPECT_EQ(local->correct("안녕", 5), row.expected);
  }
}

TEST(LocalCorrectorTest, TheServerIsTrustedOnlyToReturnText) {
  // A redirect is not followed, wherever it points.
  FakeModelServer target;
  LoopbackServer::Response redirect{307, ""};
  redirect.headers = {{"Location", target.url() + "/chat/completions"}};
  FakeModelServer server;
  server.setChatFailure(redirect);
  auto local = LocalCorrector::create(
      loopbackClient(), [url = server.url()] { return LocalServerChoice{url, ""}; });
  local->probe();
  const auto redirected = local->correct("안녕", 5);
  ASSERT_TRUE(std::holds_alternative<SpellError>(redirected));
  EXPECT_EQ(std::get<SpellError>(redirected).kind, SpellError::Kind::api);
  EXPECT_TRUE(target.requests().empty());

  // An answer over 1 MiB is abandoned in the transfer.
  server.setChatFailure(LoopbackServer::Response{200, testing::chatAnswer(std::string(2 << 20, 'a'))});
  const auto huge = local->correct("안녕", 5);
  ASSERT_TRUE(std::holds_alternative<SpellError>(huge));
  EXPECT_EQ(std::get<SpellError>(huge).kind, SpellError::Kind::network);

  // Hostile nesting is an error, not a crash; a non-string content is no text.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(LocalCorrector::answer(200, R"({"choices":)" + deep + "}", "m"),
            EngineResult(SpellError{SpellError::Kind::decoding, "응답이 JSON이 아닙니다 (HTTP 200)"}));
  EXPECT_EQ(LocalCorrector::answer(
                200, R"({"choices":[{"message":{"content":{"a":1}},"finish_reason":"stop"}]})", "m"),
            EngineResult(std::string()));
  EXPECT_FALSE(LocalCorrector::modelList(R"({"data":)" + deep + "}"));
}

// ---- the driver with the local engine ----

class LocalEngineTest : public ::testing::Test {
 protected:
  LocalEngineTest() {
    server.setCorrect(fixEnding);
    cloudServer = std::make_unique<LoopbackServer>([](const LoopbackServer::Request&) {
      return LoopbackServer::Response{
          200, R"({"stop_reason":"end_turn","content":[{"type":"text","text":"반갑습니다"}]})"};
    });
    local = LocalCorrector::create(
        loopbackClient(), [url = server.url()] { return LocalServerChoice{url, ""}; });
    checker = std::make_unique<SpellChecker>(
        keys, loopbackClient(), pool,
        CloudEndpoints{cloudServer->baseUrl(), cloudServer->baseUrl(), cloudServer->baseUrl()},
        local, clock);
  }
  // Late answers still asleep go out before the servers stop.
  ~LocalEngineTest() override { clock->release(); }

  std::shared_ptr<testing::VirtualClock> clock = std::make_shared<testing::VirtualClock>();
  FakeModelServer server;
  std::unique_ptr<LoopbackServer> cloudServer;
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<APIKeys> keys =
      std::make_shared<APIKeys>(keychain, [](const char*) { return std::nullopt; });
  platform::ThreadPool pool{2};
  std::shared_ptr<LocalCorrector> local;
  std::unique_ptr<SpellChecker> checker;
};

TEST_F(LocalEngineTest, AutomaticPrefersTheLocalServerAndFallsThroughToACloudKey) {
  ASSERT_EQ(keys->saveKey(CloudProvider::claude, "sk-ant-x"), platform::KeychainStatus::success);
  // Not asked yet: a cloud key is used.
  EXPECT_EQ(checker->resolve(SpellEngine::automatic), SpellEngine::claude);
  EXPECT_EQ(checker->resolve(SpellEngine::onDevice), std::nullopt);

  local->probe();
  EXPECT_EQ(checker->resolve(SpellEngine::automatic), SpellEngine::onDevice);
  EXPECT_EQ(checker->resolve(SpellEngine::claude), SpellEngine::claude) << "a choice stays";
  EXPECT_EQ(checker->correctBlocking("안녕하세여 반가워요", SpellEngine::automatic, {}, {}, 5),
            (SpellOutcome{"안녕하세요 반가워요", true, SpellEngine::onDevice, {}, {}}));
  EXPECT_TRUE(cloudServer->requests().empty()) << "nothing went to the cloud";

  // The server stops: after the next probe the cloud key takes over.
  server.setDown(true);
  local->probe();
  EXPECT_EQ(checker->resolve(SpellEngine::automatic), SpellEngine::claude);
  EXPECT_EQ(checker->correctNow("반갑습니당", SpellEngine::automatic, {}, {}).engine,
            SpellEngine::claude);
  EXPECT_EQ(cloudServer->requests().size(), 1u);
  // Chosen explicitly, the local engine has no fallback.
  EXPECT_EQ(checker->correctNow("안녕", SpellEngine::onDevice, {}, {}),
            (SpellOutcome{"안녕", false, std::nullopt, "쓸 수 있는 엔진 없음",
                          "쓸 수 있는 교정 AI 없음"}));
}

TEST_F(LocalEngineTest, FailuresAndASlowAnswer) {
  local->probe();
  server.setChatFailure(LoopbackServer::Response{503, R"({"error":{"message":"Loading model"}})"});
  EXPECT_EQ(checker->correctNow("안녕", SpellEngine::onDevice, {}, {}),
            (SpellOutcome{"안녕", false, SpellEngine::onDevice,
                          "로컬 모델을 아직 불러오는 중입니다 (Loading model)", "교정 AI 오류"}));

  // The caller stops waiting at its deadline (3 s against an answer after 4 s, in virtual
  // time) and the late answer is dropped.
  server.setChatFailure(std::nullopt);
  server.setChatDelay(clock, 4);
  EXPECT_EQ(checker->correctBlocking("안녕하세여", SpellEngine::onDevice, {}, {}, 3),
            (SpellOutcome{"안녕하세여", false, SpellEngine::onDevice, "시간 초과",
                          "응답이 늦어 건너뜀"}));
  EXPECT_EQ(clock->now(), 3);
  clock->advance(1);  // the late answer goes out

  // The server went away after the last probe: a network error until a probe says so.
  server.setChatDelay(nullptr, 0);
  auto brief = std::make_unique<FakeModelServer>();
  auto gone = LocalCorrector::create(
      loopbackClient(), [url = brief->url()] { return LocalServerChoice{url, ""}; });
  gone->probe();
  brief.reset();
  const SpellChecker goneChecker(keys, loopbackClient(), pool, {}, gone);
  const SpellOutcome outcome = goneChecker.correctNow("안녕", SpellEngine::onDevice, {}, {});
  EXPECT_EQ(outcome.engine, SpellEngine::onDevice);
  EXPECT_EQ(outcome.problem, "로컬 모델 서버 연결 오류 · 연결할 수 없음");
}

// The servers people run, each in its own answer shape, drive the real driver: what the user
// gets back for each way such a server answers.
TEST_F(LocalEngineTest, WhatEachServerShapeAndBehaviourGivesTheUser) {
  using Shape = FakeModelServer::Shape;
  struct Row {
    std::string name;
    Shape shape;
    std::function<void(FakeModelServer&)> setUp;
    SpellOutcome expected;
  };
  const std::string text = "안녕하세여 반가워요";
  const std::vector<Row> rows = {
      {"Ollama", Shape::ollama, [](FakeModelServer&) {},
       {"안녕하세요 반가워요", true, SpellEngine::onDevice, {}, {}}},
      {"llama.cpp", Shape::llamaCpp, [](FakeModelServer&) {},
       {"안녕하세요 반가워요", true, SpellEngine::onDevice, {}, {}}},
      {"a reasoning block first", Shape::llamaCpp,
       [](FakeModelServer& s) { s.setReasoning("<think>\n오타: 세여 → 세요\n</think>\n\n"); },
       {"안녕하세요 반가워요", true, SpellEngine::onDevice, {}, {}}},
      {"a reasoning block that never ends", Shape::ollama,
       [](FakeModelServer& s) { s.setReasoning("<think>\n음... 어디서부터"); },
       {text, false, SpellEngine::onDevice, "추론만 있고 답이 없어 버림",
        "답 대신 생각만 보내 버림 (추론 모델이면 다른 모델을 고르세요)", Declined::onlyReasoning}},
      {"streams although asked not to", Shape::llamaCpp,
       [](FakeModelServer& s) { s.setStreaming(true); },
       {text, false, SpellEngine::onDevice, "로컬 모델 서버가 스트리밍으로 답했습니다 (HTTP 200)",
        "교정 AI가 알 수 없는 응답을 보냄"}},
      {"answers in English", Shape::ollama,
       [](FakeModelServer& s) { s.setCorrect([](const std::string&) { return "Hello, nice to meet you"; }); },
       {text, false, SpellEngine::onDevice, "한국어가 아닌 답이라 버림", "한국어가 아닌 답이라 버림",
        Declined::notKorean}},
      {"the chosen model is not there", Shape::ollama,
       [](FakeModelServer& s) { s.setModels({"qwen2.5:1.5b"}); },
       {text, false, SpellEngine::onDevice, "로컬 모델 서버에 고른 모델이 없습니다",
        "고른 모델이 서버에 없음"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeModelServer shaped;
    shaped.setShape(row.shape);
    shaped.setCorrect(fixEnding);
    row.setUp(shaped);
    auto corrector = LocalCorrector::create(
        loopbackClient(), [url = shaped.url()] { return LocalServerChoice{url, "tiny-ko"}; });
    const SpellChecker driver(keys, loopbackClient(), pool, {}, corrector, clock);
    corrector->probe();
    EXPECT_EQ(driver.correctBlocking(text, SpellEngine::onDevice, {}, {}, 3), row.expected);
  }

  // A negation dropped is never sent as the correction.
  FakeModelServer negatingServer;
  negatingServer.setCorrect([](const std::string&) { return "내일은 학교에 가요"; });
  auto negating = LocalCorrector::create(
      loopbackClient(), [url = negatingServer.url()] { return LocalServerChoice{url, ""}; });
  const SpellChecker driver(keys, loopbackClient(), pool, {}, negating, clock);
  negating->probe();
  EXPECT_EQ(driver.correctBlocking("내일은 학교에 안 가요", SpellEngine::onDevice, {}, {}, 3),
            (SpellOutcome{"내일은 학교에 안 가요", false, SpellEngine::onDevice,
                          "뜻이 바뀌어 버림: 부정 표현", "답이 뜻을 바꿔 버림 (부정 표현)",
                          Declined::meaningChanged}));
}

// "자동" does not choose the cloud for a sentence typed before the local server's first probe
// has answered: it waits for that answer.
TEST_F(LocalEngineTest, AutomaticWaitsForTheFirstProbeBeforeTheCloud) {
  ASSERT_EQ(keys->saveKey(CloudProvider::claude, "sk-ant-x"), platform::KeychainStatus::success);
  EXPECT_EQ(local->status().state, State::unknown);
  EXPECT_EQ(checker->correctBlocking("안녕하세여", SpellEngine::automatic, {}, {}, 3),
            (SpellOutcome{"안녕하세요", true, SpellEngine::onDevice, {}, {}}));
  EXPECT_TRUE(cloudServer->requests().empty()) << "the sentence never left the machine";
  EXPECT_EQ(server.requests("/v1/models").size(), 1u);

  // With no server there, the answer says so and the cloud key is used.
  server.setDown(true);
  auto fresh = LocalCorrector::create(
      loopbackClient(), [url = server.url()] { return LocalServerChoice{url, ""}; });
  const SpellChecker cloudChecker(
      keys, loopbackClient(), pool,
      CloudEndpoints{cloudServer->baseUrl(), cloudServer->baseUrl(), cloudServer->baseUrl()}, fresh,
      clock);
  EXPECT_EQ(cloudChecker.correctBlocking("반갑습니당", SpellEngine::automatic, {}, {}, 6).engine,
            SpellEngine::claude);
  EXPECT_EQ(cloudServer->requests().size(), 1u);
}

// A server that lets a sentence run out of time is not asked again, so each later Tab does not
// wait out the deadline, until it answers a probe; then it is asked as before.
TEST_F(LocalEngineTest, AServerThatTimedOutIsSkippedUntilItAnswersAProbe) {
  local->probe();
  // The server hangs whole: its answers and its models list wait on the clock.
  server.setChatDelay(clock, 100);
  server.setModelsDelay(clock, 100);
  EXPECT_EQ(checker->correctBlocking("안녕하세여", SpellEngine::onDevice, {}, {}, 3),
            (SpellOutcome{"안녕하세여", false, SpellEngine::onDevice, "시간 초과",
                          "응답이 늦어 건너뜀"}));
  // The request given up on ends at once (cancelled), which makes its server silent and starts
  // a probe, which hangs too.
  while (server.requests("/v1/models").size() < 2) std::this_thread::yield();
  EXPECT_TRUE(checker->isSilent(SpellEngine::onDevice));
  const size_t chats = server.requests("/v1/chat/completions").size();
  EXPECT_EQ(checker->correctBlocking("반가워여", SpellEngine::onDevice, {}, {}, 3),
            (SpellOutcome{"반가워여", false, SpellEngine::onDevice,
                          "응답하지 않던 서버: 다시 응답할 때까지 묻지 않음",
                          "서버가 응답하지 않아 건너뜀"}));
  EXPECT_EQ(server.requests("/v1/chat/completions").size(), chats) << "not asked";

  // The server recovers: the probe's answer comes, and the server is asked as before.
  server.setChatDelay(nullptr, 0);
  server.setModelsDelay(nullptr, 0);
  clock->advance(200);
  while (checker->isSilent(SpellEngine::onDevice)) std::this_thread::yield();
  EXPECT_EQ(checker->correctBlocking("안녕하세여", SpellEngine::onDevice, {}, {}, 3),
            (SpellOutcome{"안녕하세요", true, SpellEngine::onDevice, {}, {}}));

  // It hangs again; the probe at the next focus-in hears it when it is back.
  server.setChatDelay(clock, 100);
  server.setModelsDelay(clock, 100);
  const size_t probes = server.requests("/v1/models").size();
  checker->correctBlocking("안녕하세여", SpellEngine::onDevice, {}, {}, 3);
  while (server.requests("/v1/models").size() < probes + 1) std::this_thread::yield();
  EXPECT_TRUE(checker->isSilent(SpellEngine::onDevice));
  server.setModelsDelay(nullptr, 0);
  std::promise<void> asked;
  checker->refreshLocal([&] { asked.set_value(); });
  asked.get_future().wait();
  EXPECT_FALSE(checker->isSilent(SpellEngine::onDevice));
}

// The sentence that gives up on its request cancels it, and a cancelled request ends at once,
// even while the server holds it.
TEST(LocalCorrectorCancelTest, AGivenUpRequestEndsAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LoopbackServer holding([released](const LoopbackServer::Request&) {
    released.wait();
    return LoopbackServer::Response{200, testing::chatAnswer("안녕하세요")};
  });
  auto http = loopbackClient();
  platform::HttpRequest request;
  request.method = "POST";
  request.url = holding.baseUrl() + "/v1/chat/completions";
  request.timeoutSeconds = 600;
  request.cancellation = std::make_shared<platform::HttpCancellation>();
  auto sending = std::async(std::launch::async, [&] { return http->send(request); });
  while (holding.requests().empty()) std::this_thread::yield();
  request.cancellation->cancel();
  const auto sent = sending.get();
  release.set_value();
  ASSERT_TRUE(std::holds_alternative<platform::HttpError>(sent));
  EXPECT_EQ(std::get<platform::HttpError>(sent).kind, platform::TransportError::cancelled);
  EXPECT_EQ(platform::transportProblem(platform::TransportError::cancelled), "취소됨");
  // Cancelled before it is sent, it is never sent.
  const size_t seen = holding.requests().size();
  EXPECT_EQ(std::get<platform::HttpError>(http->send(request)).kind,
            platform::TransportError::cancelled);
  EXPECT_EQ(holding.requests().size(), seen);

  // The driver hands every request a cancellation and cancels it when the deadline passes.
  auto clock = std::make_shared<testing::VirtualClock>();
  auto fake = std::make_shared<FakeHttpClient>([clock](const platform::HttpRequest& r) {
    if (r.url.ends_with("/models")) return FakeHttpClient::Answer(testing::modelsAnswer({"m"}));
    clock->sleepFor(100);
    return FakeHttpClient::Answer(platform::HttpError{"cancelled", platform::TransportError::cancelled});
  });
  auto local = LocalCorrector::create(fake, [] { return LocalServerChoice{"http://127.0.0.1:1/v1", ""}; });
  local->probe();
  auto keys = std::make_shared<APIKeys>(std::make_shared<platform::MemoryKeychain>(),
                                        [](const char*) { return std::nullopt; });
  platform::ThreadPool pool(2);
  const SpellChecker checker(keys, fake, pool, {}, local, clock);
  EXPECT_EQ(checker.correctBlocking("안녕하세여", SpellEngine::onDevice, {}, {}, 3).note, "시간 초과");
  const auto chat = fake->requests().back();
  ASSERT_TRUE(chat.cancellation);
  EXPECT_TRUE(chat.cancellation->isCancelled());
  clock->release();
}

// What the address check accepts is what the client sends to: the scheme's case does not
// matter to either.
TEST(LocalCorrectorTest, TheAddressCheckAndTheClientAgree) {
  const platform::CurlHttpClient client(platform::CurlHttpClient::Schemes::httpAndHttps);
  for (const std::string url :
       {"HTTPS://192.0.2.1:9/v1", "https://192.0.2.1:9/v1", "Https://192.0.2.1:9/v1",
        "HTTP://127.0.0.1:9/v1", "HTTP://192.0.2.1:9/v1", "http://192.0.2.1:9/v1"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(LocalCorrector::isAllowedUrl(url), client.reaches(url + "/models"));
  }
  platform::CurlHttpClient sender(platform::CurlHttpClient::Schemes::httpAndHttps);
  platform::HttpRequest request;
  request.url = "HTTPS://192.0.2.1:9/v1/models";
  request.timeoutSeconds = 0.2;
  const auto sent = sender.send(request);
  ASSERT_TRUE(std::holds_alternative<platform::HttpError>(sent));
  EXPECT_NE(std::get<platform::HttpError>(sent).kind, platform::TransportError::refusedAddress)
      << "HTTPS:// is https: it goes out (and finds nothing there)";
}

}  // namespace
}  // namespace sorim
