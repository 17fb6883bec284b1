// Correction on this machine: a model server the user runs (any server that speaks the
// OpenAI-compatible API: GET <url>/models, POST <url>/chat/completions) gets the same
// instructions and wrapped text as the cloud engines. Whether it can be used is the answer of
// the last probe, kept so that asking costs no I/O; probes run in the background.
// Example: with a server at http://127.0.0.1:11434/v1 listing "qwen2.5:1.5b", once a probe has
// answered isAvailable() is true, and correct("안녕하세여", 10) asks that model.
#pragma once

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
  // listed it, otherwise the first listed; empty when there is none.
  std::string model() const;

  // Asks the server now, waiting at most kProbeTimeout, and keeps the answer. Blocks: call it
  // on a background thread.
  LocalServerStatus probe();
  // probe() on the pool, unless one is running already, in which case done waits for that
  // one's answer. done (may be empty) runs on the pool thread.
  void refresh(platform::ThreadPool& pool,
               std::function<void(const LocalServerStatus&)> done = nullptr);

  // The model's answer to the text, not yet guarded. The server's failures are SpellError::api
  // with a message that names them (model still loading, unknown model, refused request);
  // transport failures are SpellError network errors.
  EngineResult correct(std::string_view text, double timeoutSeconds) const;

  // The model used for the choice when the server at its address answered with the status.
  static std::string modelFor(const LocalServerChoice& choice, const LocalServerStatus& status);

  // The pieces of a request and the reading of answers, exposed for tests.
  // Plain http only to a loopback address; anything else must be https.
  static bool isAllowedUrl(std::string_view url);
  // The chat request's JSON text.
  static std::string requestBody(std::string_view text, const std::string& model);
  // The cap on the answer's length in tokens for a text: room for the text and some more.
  static int maxTokens(std::string_view text);
  static EngineResult answer(long status, std::string_view body, const std::string& model);
  // The identifiers of a models list ({"data": [{"id": …}, …]}); none when the body is not one.
  static std::optional<std::vector<std::string>> modelList(std::string_view body);

 private:
  LocalCorrector(std::shared_ptr<platform::HttpClient> http, ChoiceSource choice);

  std::shared_ptr<platform::HttpClient> http_;
  ChoiceSource choice_;
  mutable std::mutex mutex_;
  LocalServerStatus status_;
  bool probing_ = false;
  std::vector<std::function<void(const LocalServerStatus&)>> waiting_;
};

}  // namespace sorim
