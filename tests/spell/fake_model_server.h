// A local model server for tests on 127.0.0.1 that speaks the OpenAI-compatible API the local
// corrector uses: GET /v1/models lists `models`, POST /v1/chat/completions answers with
// `correct` applied to the text between the <text> tags, after a delay in a virtual clock's time
// (setChatDelay). `chatFailure`,
// when set, is sent instead of every chat answer (error bodies, a model still loading).
// Its answers take the shape of one of the servers people run (setShape): Ollama's /v1, or
// llama.cpp's server (both lists, timings, a separate reasoning_content); it can stream its
// answer although asked not to (setStreaming), and put a reasoning block before it
// (setReasoning).
// Example: FakeModelServer server; server.setCorrect([](std::string t) { return fix(t); });
//          choice.url = server.url();
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/spell/loopback_server.h"
#include "tests/spell/virtual_clock.h"

namespace sorim::testing {

// A chat completion answer with the content.
inline std::string chatAnswer(const std::string& content, const std::string& finish = "stop") {
  return nlohmann::json{
      {"object", "chat.completion"},
      {"choices", nlohmann::json::array({{{"index", 0},
                                           {"message", {{"role", "assistant"}, {"content", content}}},
                                           {"finish_reason", finish}}})}}
      .dump();
}

class FakeModelServer {
 public:
  using Correct = std::function<std::string(const std::string&)>;
  enum class Shape { ollama, llamaCpp };

  FakeModelServer() : server_([this](const LoopbackServer::Request& r) { return answer(r); }) {}

  std::string url() const { return server_.baseUrl() + "/v1"; }
  std::string baseUrl() const { return server_.baseUrl(); }
  std::vector<LoopbackServer::Request> requests() const { return server_.requests(); }
  // The requests to one path, e.g. "/v1/chat/completions".
  std::vector<LoopbackServer::Request> requests(const std::string& path) const {
    std::vector<LoopbackServer::Request> found;
    for (auto& request : server_.requests())
      if (request.path == path) found.push_back(request);
    return found;
  }

  void setModels(std::vector<std::string> models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
  }
  void setCorrect(Correct correct) {
    std::lock_guard lock(mutex_);
    correct_ = std::move(correct);
  }
  // Each chat answer takes `seconds` of the clock's virtual time (none without a clock).
  void setChatDelay(std::shared_ptr<VirtualClock> clock, double seconds) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
    chatDelay_ = seconds;
  }
  // Each models list takes `seconds` of the clock's virtual time (a server that hangs whole).
  void setModelsDelay(std::shared_ptr<VirtualClock> clock, double seconds) {
    std::lock_guard lock(mutex_);
    modelsClock_ = std::move(clock);
    modelsDelay_ = seconds;
  }
  void setChatFailure(std::optional<LoopbackServer::Response> failure) {
    std::lock_guard lock(mutex_);
    chatFailure_ = std::move(failure);
  }
  void setShape(Shape shape) {
    std::lock_guard lock(mutex_);
    shape_ = shape;
  }
  void setStreaming(bool streaming) {
    std::lock_guard lock(mutex_);
    streaming_ = streaming;
  }
  // Put before every answer's content, e.g. "<think>…</think>\n".
  void setReasoning(std::string reasoning) {
    std::lock_guard lock(mutex_);
    reasoning_ = std::move(reasoning);
  }
  // No models list any more: the address answers like something that is no such server.
  void setDown(bool down) {
    std::lock_guard lock(mutex_);
    down_ = down;
  }

 private:
  LoopbackServer::Response answer(const LoopbackServer::Request& request) {
    std::shared_ptr<VirtualClock> clock;
    double delay = 0;
    auto response = build(request, clock, delay);
    // Asleep without the lock: the test may change the server meanwhile.
    if (clock && delay > 0) clock->sleepFor(delay);
    return response;
  }

  LoopbackServer::Response build(const LoopbackServer::Request& request,
                                 std::shared_ptr<VirtualClock>& clock, double& delay) {
    std::lock_guard lock(mutex_);
    if (down_) return {404, "<html>not here</html>", "text/html"};
    if (request.method == "GET" && request.path == "/v1/models") {
      nlohmann::json data = nlohmann::json::array(), named = nlohmann::json::array();
      for (const auto& id : models_) {
        if (shape_ == Shape::ollama) {
          data.push_back({{"id", id}, {"object", "model"}, {"created", 1735689600},
                          {"owned_by", "library"}});
        } else {
          data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "llamacpp"},
                          {"meta", {{"n_ctx_train", 32768}, {"n_params", 1543714304}}}});
          named.push_back({{"name", id}, {"model", id}, {"type", "model"}});
        }
      }
      nlohmann::json list = {{"object", "list"}, {"data", data}};
      if (shape_ == Shape::llamaCpp) list["models"] = named;
      clock = modelsClock_;
      delay = modelsDelay_;
      return {200, list.dump()};
    }
    if (request.method == "POST" && request.path == "/v1/chat/completions") {
      if (chatFailure_) return *chatFailure_;
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      std::string text;
      if (body.is_object() && body["messages"].is_array() && !body["messages"].empty()) {
        const auto& content = body["messages"].back()["content"];
        if (content.is_string()) text = content.get<std::string>();
      }
      // "<text>\n" … "\n</text>"
      if (text.starts_with("<text>\n") && text.ends_with("\n</text>"))
        text = text.substr(7, text.size() - 7 - 8);
      clock = clock_;
      delay = chatDelay_;
      const std::string content = correct_ ? correct_(text) : text;
      if (streaming_) {
        const auto chunk = [](const std::string& piece) {
          return "data: " +
                 nlohmann::json{{"object", "chat.completion.chunk"},
                                {"choices", nlohmann::json::array(
                                                {{{"index", 0}, {"delta", {{"content", piece}}}}})}}
                     .dump() +
                 "\n\n";
        };
        return {200, chunk(content) + "data: [DONE]\n\n", "text/event-stream"};
      }
      nlohmann::json answer = nlohmann::json::parse(chatAnswer(reasoning_ + content));
      answer["model"] = body.is_object() ? body.value("model", "") : "";
      answer["usage"] = {{"prompt_tokens", 120}, {"completion_tokens", 9}, {"total_tokens", 129}};
      if (shape_ == Shape::ollama) {
        answer["system_fingerprint"] = "fp_ollama";
      } else {
        answer["timings"] = {{"prompt_ms", 31.2}, {"predicted_ms", 88.0}};
        answer["choices"][0]["message"]["reasoning_content"] = nullptr;
      }
      return {200, answer.dump()};
    }
    return {404, R"({"error":{"message":"no such route"}})"};
  }

  std::mutex mutex_;
  std::vector<std::string> models_ = {"tiny-ko"};
  Correct correct_;
  std::shared_ptr<VirtualClock> clock_;
  double chatDelay_ = 0;
  std::optional<LoopbackServer::Response> chatFailure_;
  bool down_ = false;
  std::shared_ptr<VirtualClock> modelsClock_;
  double modelsDelay_ = 0;
  Shape shape_ = Shape::ollama;
  bool streaming_ = false;
  std::string reasoning_;
  LoopbackServer server_;  // last: it stops (and joins its threads) before the rest goes
};

}  // namespace sorim::testing
