#include "spell/local_corrector.h"

#include <algorithm>

#include "platform/bounded_json.h"
#include "spell/cloud_corrector.h"

namespace sorim {
namespace {

using nlohmann::json;

constexpr size_t kMaxAnswerDepth = 32;
constexpr size_t kMaxMessageBytes = 300;

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The base address without trailing slashes, so "…/v1/" and "…/v1" name the same API.
std::string trimmed(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

const json& member(const json& object, const char* name) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

// An identifier we may show in a window, store as a setting and send back: short, valid UTF-8
// (the parser guarantees it), without control characters.
bool isUsableModelId(const std::string& id) {
  if (id.empty() || id.size() > LocalCorrector::kMaxModelIdBytes) return false;
  return std::none_of(id.begin(), id.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

SpellError networkError(const platform::HttpError& error) {
  return SpellError{SpellError::Kind::network, error.message, error.kind};
}

// The server's own words about a failure: {"error": {"message": …}} or {"error": "…"}.
std::string errorMessage(const json& error) {
  const json& message = error.is_object() ? member(error, "message") : error;
  if (message.is_null()) return {};
  return platform::shortJsonText(message, kMaxMessageBytes);
}

}  // namespace

std::shared_ptr<LocalCorrector> LocalCorrector::create(std::shared_ptr<platform::HttpClient> http,
                                                       ChoiceSource choice) {
  return std::shared_ptr<LocalCorrector>(new LocalCorrector(std::move(http), std::move(choice)));
}

LocalCorrector::LocalCorrector(std::shared_ptr<platform::HttpClient> http, ChoiceSource choice)
    : http_(std::move(http)), choice_(std::move(choice)) {}

bool LocalCorrector::isAllowedUrl(std::string_view url) {
  // Nothing that could end a header line or hide in a request line.
  if (std::any_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
      })) {
    return false;
  }
  const std::string lower = lowercase(url.substr(0, 8));
  if (lower.starts_with("https://")) return url.size() > 8;
  return lower.starts_with("http://") && platform::isLoopbackUrl(url);
}

LocalServerStatus LocalCorrector::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

bool LocalCorrector::isAvailable() const {
  const std::string url = trimmed(choice_().url);
  std::lock_guard lock(mutex_);
  return status_.state == LocalServerStatus::State::connected && status_.url == url;
}

std::string LocalCorrector::modelFor(const LocalServerChoice& choice,
                                     const LocalServerStatus& status) {
  if (status.url != trimmed(choice.url) || status.models.empty()) return {};
  const auto& models = status.models;
  if (choice.model.empty()) return models.front();
  if (std::find(models.begin(), models.end(), choice.model) != models.end()) return choice.model;
  return {};
}

std::string LocalCorrector::model() const {
  const LocalServerChoice choice = choice_();
  std::lock_guard lock(mutex_);
  return modelFor(choice, status_);
}

std::string LocalCorrector::missingModel() const {
  const LocalServerChoice choice = choice_();
  std::lock_guard lock(mutex_);
  if (choice.model.empty() || status_.url != trimmed(choice.url) ||
      status_.state != LocalServerStatus::State::connected) {
    return {};
  }
  return modelFor(choice, status_).empty() ? choice.model : std::string();
}

std::string LocalCorrector::place() const { return placeLabel(choice_().url); }

bool LocalCorrector::isOnThisComputer(std::string_view url) {
  return isAllowedUrl(url) && platform::isLoopbackUrl(url);
}

std::string LocalCorrector::placeLabel(std::string_view url) {
  if (isOnThisComputer(url)) return "이 컴퓨터에서 처리";
  // The host as written: after the scheme, before the path, without a user or a port.
  std::string_view host = url;
  if (const size_t scheme = host.find("://"); scheme != std::string_view::npos)
    host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || host.size() > 100) return "다른 컴퓨터에서 처리";
  return "다른 컴퓨터(" + std::string(host) + ")에서 처리";
}

std::optional<std::vector<std::string>> LocalCorrector::modelList(std::string_view body) {
  const auto parsed =
      platform::parseBoundedJson(body, {.maxBytes = body.size(), .maxDepth = kMaxAnswerDepth});
  if (!parsed) return std::nullopt;
  // Ollama's own list names its entries; llama.cpp's server sends both lists, "data" first.
  const json* data = &member(*parsed, "data");
  const char* key = "id";
  if (!data->is_array()) {
    data = &member(*parsed, "models");
    key = "name";
  }
  if (!data->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& entry : *data) {
    const json& id = member(entry, key);
    if (!id.is_string() || !isUsableModelId(id.get_ref<const std::string&>())) continue;
    if (std::find(ids.begin(), ids.end(), id.get_ref<const std::string&>()) != ids.end()) continue;
    ids.push_back(id.get<std::string>());
    if (ids.size() == kMaxModels) break;
  }
  return ids;
}

void LocalCorrector::awaitFirstProbe() {
  {
    std::unique_lock lock(mutex_);
    const std::string url = trimmed(choice_().url);
    if (status_.url == url && status_.state != LocalServerStatus::State::unknown) return;
    if (running_) {
      probed_.wait(lock, [&] { return !running_; });
      return;
    }
  }
  probe();
}

LocalServerStatus LocalCorrector::probe() {
  {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  LocalServerStatus found;
  found.url = trimmed(choice_().url);
  if (!isAllowedUrl(found.url)) {
    found.state = LocalServerStatus::State::badAddress;
  } else {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = found.url + "/models";
    request.timeoutSeconds = kProbeTimeout;
    request.maxResponseBytes = kMaxAnswerBytes;
    const auto sent = http_->send(request);
    const auto* response = std::get_if<platform::HttpResponse>(&sent);
    // Anything but a models list (no answer, a redirect, an error page) is no such server.
    auto models = response && response->status == 200 ? modelList(response->body) : std::nullopt;
    if (!models) {
      found.state = LocalServerStatus::State::noServer;
    } else {
      found.models = std::move(*models);
      found.state = found.models.empty() ? LocalServerStatus::State::noModel
                                         : LocalServerStatus::State::connected;
    }
  }
  {
    std::lock_guard lock(mutex_);
    status_ = found;
    running_ = false;
  }
  probed_.notify_all();
  return found;
}

void LocalCorrector::refresh(platform::ThreadPool& pool,
                             std::function<void(const LocalServerStatus&)> done) {
  {
    std::lock_guard lock(mutex_);
    if (done) waiting_.push_back(std::move(done));
    if (probing_) return;
    probing_ = true;
  }
  pool.submit([self = shared_from_this()] {
    const LocalServerStatus found = self->probe();
    std::vector<std::function<void(const LocalServerStatus&)>> waiting;
    {
      std::lock_guard lock(self->mutex_);
      self->probing_ = false;
      waiting.swap(self->waiting_);
    }
    for (auto& notify : waiting) notify(found);
  });
}

int LocalCorrector::maxTokens(std::string_view text) {
  // A token is at least one byte of the text it stands for, so the text's length in bytes
  // bounds a faithful copy of it; the rest is room for the corrections.
  return static_cast<int>(std::clamp<size_t>(text.size() + 64, 64, 4096));
}

std::string LocalCorrector::requestBody(std::string_view text, const std::string& model) {
  const json body = {
      {"model", model},
      {"messages", json::array({{{"role", "system"}, {"content", std::string(correctionInstructions())}},
                                {{"role", "user"}, {"content", wrappedText(text)}}})},
      {"temperature", 0},
      {"max_tokens", maxTokens(text)},
      {"stream", false},
  };
  return body.dump();
}

EngineResult LocalCorrector::answer(long status, std::string_view body, const std::string& model) {
  // Redirects are never followed: the server is asked where the user said, and nowhere else.
  if (status >= 300 && status < 400) {
    return SpellError::api("로컬 모델 서버가 다른 주소로 보내려 해 따르지 않았습니다 (HTTP " +
                           std::to_string(status) + ")");
  }
  // Asked with "stream": false, a server that streams all the same is refused, not half read.
  if (std::string_view rest = body.substr(std::min(body.find_first_not_of(" \t\r\n"), body.size()));
      rest.starts_with("data:")) {
    return SpellError{SpellError::Kind::decoding,
                      "로컬 모델 서버가 스트리밍으로 답했습니다 (HTTP " + std::to_string(status) + ")"};
  }
  const auto parsed =
      platform::parseBoundedJson(body, {.maxBytes = body.size(), .maxDepth = kMaxAnswerDepth});
  if (!parsed) {
    return SpellError{SpellError::Kind::decoding,
                      "응답이 JSON이 아닙니다 (HTTP " + std::to_string(status) + ")"};
  }
  const json& error = member(*parsed, "error");
  if (status != 200 || !error.is_null()) {
    const std::string message = errorMessage(error);
    const std::string lower = lowercase(message);
    if (status == 503 || lower.find("loading") != std::string::npos) {
      return SpellError::api("로컬 모델을 아직 불러오는 중입니다" +
                             (message.empty() ? "" : " (" + message + ")"));
    }
    if (status == 404 || lower.find("not found") != std::string::npos) {
      return SpellError::api("로컬 모델 서버에 " + model + " 모델이 없습니다" +
                             (message.empty() ? "" : " (" + message + ")"));
    }
    return SpellError::api("로컬 모델 서버가 요청을 거절했습니다 (HTTP " + std::to_string(status) +
                           (message.empty() ? ")" : "): " + message));
  }
  const json& choices = member(*parsed, "choices");
  if (!choices.is_array() || choices.empty()) return SpellError::api("응답을 읽지 못했습니다");
  const json& first = choices[0];
  if (const json& finish = member(first, "finish_reason");
      !finish.is_null() && !(finish.is_string() && finish.get_ref<const std::string&>() == "stop")) {
    return SpellError::api("교정이 끝나지 않았습니다 (" + platform::shortJsonText(finish) + ")");
  }
  const json& content = member(member(first, "message"), "content");
  return content.is_string() ? content.get<std::string>() : std::string();
}

EngineResult LocalCorrector::correct(std::string_view text, double timeoutSeconds,
                                     std::shared_ptr<platform::HttpCancellation> cancellation) const {
  const LocalServerChoice choice = choice_();
  const std::string url = trimmed(choice.url);
  if (!isAllowedUrl(url)) {
    return SpellError::unavailable(
        "로컬 모델 서버 주소는 https이거나 이 컴퓨터 안의 http 주소여야 합니다");
  }
  std::string chosen;
  bool missing = false;
  {
    std::lock_guard lock(mutex_);
    chosen = modelFor(choice, status_);
    missing = chosen.empty() && !choice.model.empty() && status_.url == url &&
              status_.state == LocalServerStatus::State::connected;
  }
  if (missing) {
    return SpellError{SpellError::Kind::noModel,
                      "로컬 모델 서버에 고른 모델이 없습니다"};  // a setting: never in a log
  }
  if (chosen.empty()) return SpellError::unavailable("로컬 모델 서버에 쓸 수 있는 모델이 없습니다");

  platform::HttpRequest request;
  request.method = "POST";
  request.url = url + "/chat/completions";
  request.timeoutSeconds = timeoutSeconds;
  request.maxResponseBytes = kMaxAnswerBytes;
  request.headers.emplace_back("content-type", "application/json");
  request.body = requestBody(text, chosen);
  request.cancellation = std::move(cancellation);
  const auto sent = http_->send(request);
  if (const auto* error = std::get_if<platform::HttpError>(&sent)) return networkError(*error);
  const auto& response = std::get<platform::HttpResponse>(sent);
  return answer(response.status, response.body, chosen);
}

}  // namespace sorim
