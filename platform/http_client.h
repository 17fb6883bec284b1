// A blocking HTTP client with per-request timeouts and a cap on the size of an answer (libcurl).
// Production clients speak https only; a client for tests may also reach plain http, but only on
// a loopback address and never through a proxy.
// Example: client.send({"POST", url, {{"content-type", "application/json"}}, body, 10}).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorim::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double timeoutSeconds = 60;
  // A larger answer is abandoned in the transfer and reported as an error. The default suits a
  // download; callers expecting a small answer set a small cap.
  size_t maxResponseBytes = 256 * 1024 * 1024;
};

struct HttpResponse {
  long status = 0;  // 0 when the answer was not HTTP
  std::string body;
};

// A transport failure: no connection, timeout, refused scheme or address, an answer over the
// size cap, a header that would not be one line.
struct HttpError {
  std::string message;
  bool timedOut = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and waits for the whole answer. The status is not judged here: a 500
  // with a body is a response, not an error.
  virtual std::variant<HttpResponse, HttpError> send(const HttpRequest& request) = 0;
};

class CurlHttpClient : public HttpClient {
 public:
  // httpAndHttps is for tests: plain http is allowed to 127.0.0.0/8, ::1 and localhost only.
  enum class Schemes { httpsOnly, httpAndHttps };
  explicit CurlHttpClient(Schemes schemes = Schemes::httpsOnly);
  ~CurlHttpClient() override;
  std::variant<HttpResponse, HttpError> send(const HttpRequest& request) override;

  // Ends every transfer in flight at once (its send returns an error) and refuses every later
  // one: for a process on its way out, so no thread waits on the network. Callable from any
  // thread.
  void cancelAll();

  // Tests only: a PEM file of the certificates to trust instead of the system's (a throw-away
  // authority for a loopback https server); loopback is then reached without a proxy.
  // Certificate and host checks stay on. Empty (the default): the system's certificates.
  std::string caFile;

 private:
  struct Transfers;
  Schemes schemes_;
  std::unique_ptr<Transfers> transfers_;
};

// Whether the host of a URL names this machine's loopback interface (127.0.0.0/8, ::1 or
// localhost); false for a URL that cannot be read.
bool isLoopbackUrl(std::string_view url);

}  // namespace sorim::platform
