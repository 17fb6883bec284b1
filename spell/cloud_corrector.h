// The cloud correctors: one HTTPS request to Anthropic, OpenAI or Google with the correction
// instructions and the user's text, and the model's answer back (not yet guarded). Also the key
// check that tells the settings window whether a key works.
// Example: corrector.correct(CloudProvider::claude, "안녕하세여", "claude-haiku-5-5", 10).
#pragma once

#include <memory>
#include <string>
#include <string_view>


#include "platform/http_client.h"
#include "spell/api_key_store.h"
#include "spell/spell_error.h"

namespace sorim {

// The instructions every engine sends (754 bytes of UTF-8, seven lines).
std::string_view correctionInstructions();
// "<text>\n" + text + "\n</text>".
std::string wrappedText(std::string_view text);

// Where each provider's API lives; tests point these at a loopback server.
struct CloudEndpoints {
  std::string claude = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string gemini = "https://generativelanguage.googleapis.com";
  const std::string& base(CloudProvider provider) const;
};

struct APIKeyCheck {
  enum class Kind { invalid, unreachable, valid };
  Kind kind;
  std::string message;  // empty for valid; short Korean text for the user
  std::string note = {};  // the detail for the log (a transport failure's own text), if any
  static APIKeyCheck valid() { return {Kind::valid, {}}; }
  bool operator==(const APIKeyCheck&) const = default;
};

// The documented prefix of the provider's keys: "sk-ant-" (Anthropic), "sk-" (OpenAI); Google's
// keys are not checked by format (empty).
std::string_view keyPrefix(CloudProvider provider);

class CloudCorrector {
 public:
  CloudCorrector(std::shared_ptr<APIKeys> keys, std::shared_ptr<platform::HttpClient> http,
                 CloudEndpoints endpoints = {});

  // The model's answer to the text; the key comes from APIKeys. Cancelling ends the request.
  EngineResult correct(CloudProvider provider, std::string_view text, const std::string& model,
                       double timeoutSeconds,
                       std::shared_ptr<platform::HttpCancellation> cancellation = nullptr) const;
  // Whether the provider's API answers at all (any HTTP answer to its models list with the
  // key): the probe of a provider that let a request run out of time. False without a key.
  bool answers(CloudProvider provider, double timeoutSeconds) const;
  // Whether the key works for the model. Never fails: every failure is a result. A key with a
  // control character is invalid and never sent.
  APIKeyCheck check(CloudProvider provider, const std::string& key, const std::string& model,
                    double timeoutSeconds) const;

  // The pieces of a request and the reading of an answer, exposed for tests.
  static std::string requestPath(CloudProvider provider, const std::string& model);
  // The request's JSON body.
  static std::string requestBody(CloudProvider provider, std::string_view text,
                                 const std::string& model);
  // The reading of a whole answer body: decoded within size and nesting limits, an "error"
  // object turned into its message, else the provider's answer text.
  static EngineResult answer(CloudProvider provider, long status, std::string_view body);

 private:
  std::shared_ptr<APIKeys> keys_;
  std::shared_ptr<platform::HttpClient> http_;
  CloudEndpoints endpoints_;
};

}  // namespace sorim
