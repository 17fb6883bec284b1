// Correction on this machine: a model server the user runs (any server that speaks the
// OpenAI-compatible API: GET <url>/models, POST <url>/chat/completions) gets the same
// instructions and wrapped text as the cloud engines. Whether it can be used is the answer of
// the last probe, kept so that asking costs no I/O; probes run in the background.
// Example: with a server at http://127.0.0.1:11434/v1 listing "qwen2.5:1.5b", once a probe has
// answered isAvailable() is true, and correct("안녕하세여", 10) asks that model.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "spell/spell_error.h"

namespace sorim {

// Where the server is and which of its models to use, as the user chose them.
struct LocalServerChoice {
  std::string url;    // the API's base address, e.g. "http://127.0.0.1:11434/v1"
  std::string model;  // empty: the first model the server lists
};

// What the last probe found.
struct LocalServerStatus {
  enum class State {
    unknown,     // not asked yet
    badAddress,  // plain http to another machine, or no http(s) address at all: never asked
    noServer,    // nothing answered in time as such a server
    noModel,     // the server answered, listing no model
    connected,   // the server listed at least one model
  };
  State state = State::unknown;
  std::string url;                  // the address asked
  std::vector<std::string> models;  // as listed (usable identifiers only, at most kMaxModels)
  bool operator==(const LocalServerStatus&) const = default;
};

class LocalCorrector : public std::enable_shared_from_this<LocalCorrector> {
 public:
  static constexpr double kProbeTimeout = 1;                // seconds
  static constexpr size_t kMaxAnswerBytes = 1024 * 1024;    // an answer, or the model list
  static constexpr size_t kMaxModels = 100;
  static constexpr size_t kMaxModelIdBytes = 200;

  // Reads the user's choice at every use (from any thread).
  using ChoiceSource = std::function<LocalServerChoice()>;

  // The client must allow plain http to loopback (CurlHttpClient::Schemes::httpAndHttps); the
  // address is checked here as well, before anything is sent.
  static std::shared_ptr<LocalCorrector> create(std::shared_ptr<platform::HttpClient> http,
                                                ChoiceSource choice);

  // Whether the last probe found a model at the address chosen now. No I/O beyond reading the
  // choice; cheap enough for the main thread.
  bool isAvailable() const;
  // The last probe's answer.
  LocalServerStatus status() const;
  // The model a correction uses: the chosen one when the last probe of the chosen address
  // listed it, the first listed when none is chosen; empty when there is none, or when the
  // chosen one is missing (it is never silently replaced by another).
  std::string model() const;
  // The chosen model when the last probe of the chosen address did not list it; empty
  // otherwise.
  std::string missingModel() const;
  // placeLabel of the address chosen now.
  std::string place() const;

  // Asks the server now, waiting at most kProbeTimeout, and keeps the answer. Blocks: call it
  // on a background thread.
  LocalServerStatus probe();
  // Returns once the chosen address has been asked: at once when a probe has answered for it,
  // else after the probe under way, else after a probe made now on the calling thread (each
  // at most kProbeTimeout). Blocks: for background threads.
  void awaitFirstProbe();
  // probe() on the pool, unless one is running already, in which case done waits for that
  // one's answer. done (may be empty) runs on the pool thread.
  void refresh(platform::ThreadPool& pool,
               std::function<void(const LocalServerStatus&)> done = nullptr);

  // The model's answer to the text, not yet guarded. The server's failures are SpellError::api
  // with a message that names them (model still loading, unknown model, refused request);
  // a chosen model the server does not list is SpellError::noModel, and nothing is sent;
  // transport failures are SpellError network errors. Cancelling ends the request.
  EngineResult correct(std::string_view text, double timeoutSeconds,
                       std::shared_ptr<platform::HttpCancellation> cancellation = nullptr) const;

  // The model used for the choice when the server at its address answered with the status
  // (see model()).
  static std::string modelFor(const LocalServerChoice& choice, const LocalServerStatus& status);
  // Whether the address is on this machine (loopback): what a sentence sent there never
  // leaves. An https address elsewhere is allowed, but it is another computer.
  static bool isOnThisComputer(std::string_view url);
  // Where a sentence corrected at the address is handled, for menus and windows:
  // "이 컴퓨터에서 처리", or "다른 컴퓨터(host)에서 처리".
  static std::string placeLabel(std::string_view url);

  // The pieces of a request and the reading of answers, exposed for tests.
  // Plain http only to a loopback address; anything else must be https.
  static bool isAllowedUrl(std::string_view url);
  // The chat request's JSON text.
  static std::string requestBody(std::string_view text, const std::string& model);
  // The cap on the answer's length in tokens for a text: room for the text and some more.
  static int maxTokens(std::string_view text);
  static EngineResult answer(long status, std::string_view body, const std::string& model);
  // The identifiers of a models list: the OpenAI-compatible {"data": [{"id": …}, …]} (Ollama's
  // /v1, llama.cpp's server, LM Studio) or Ollama's own {"models": [{"name": …}, …]}; none when
  // the body is not one.
  static std::optional<std::vector<std::string>> modelList(std::string_view body);

 private:
  LocalCorrector(std::shared_ptr<platform::HttpClient> http, ChoiceSource choice);

  std::shared_ptr<platform::HttpClient> http_;
  ChoiceSource choice_;
  mutable std::mutex mutex_;
  LocalServerStatus status_;
  bool probing_ = false;  // a refresh is submitted or running
  bool running_ = false;  // a probe is running now
  std::condition_variable probed_;
  std::vector<std::function<void(const LocalServerStatus&)>> waiting_;
};

}  // namespace sorim
