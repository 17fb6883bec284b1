// A blocking HTTP client with per-request timeouts and a cap on the size of an answer (libcurl).
// The cloud clients speak https only; the local model server's client (and a client for tests)
// may also reach plain http, but only on a loopback address and never through a proxy.
// Example: client.send({"POST", url, {{"content-type", "application/json"}}, body, 10}).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorim::platform {

// Lets one request be ended early from another thread, by whoever stops waiting for it: its send
// returns TransportError::cancelled at once (a transfer blocked in connect or in a read too). A
// request cancelled before it is sent is never sent.
class HttpCancellation {
 public:
  void cancel();
  bool isCancelled() const;

 private:
  friend class CurlHttpClient;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::set<int> sockets_;  // the request's sockets, shut down at cancel()
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double timeoutSeconds = 60;
  // A larger answer is abandoned in the transfer and reported as an error. The default suits a
  // download; callers expecting a small answer set a small cap.
  size_t maxResponseBytes = 256 * 1024 * 1024;
  // When set, the body goes into this file (created with mode 0600 or emptied; a link there is
  // refused) as it arrives, and the response's body stays empty.
  std::string saveTo{};
  // When set, cancel() ends this request early.
  std::shared_ptr<HttpCancellation> cancellation{};
};

struct HttpResponse {
  long status = 0;  // 0 when the answer was not HTTP
  std::string body;
};

// What kind of transport failure it was; a person sees it as transportProblem(kind).
enum class TransportError {
  cannotConnect,   // nothing answered at the address (refused, unreachable network)
  timedOut,        // the deadline passed
  hostNotFound,    // the host name did not resolve
  certificate,     // the server's certificate was not trusted, or the secure handshake failed
  connectionLost,  // the connection broke or the server sent nothing
  refusedAddress,  // a scheme or address this client does not send to
  tooLarge,        // the answer went over the request's cap
  badRequest,      // a request that could not be built (a header with a line break)
  cancelled,       // its HttpCancellation was cancelled: the caller stopped waiting
  other,
};

// A transport failure: no connection, timeout, refused scheme or address, an answer over the
// size cap, a header that would not be one line. `message` is the detail for the log (libcurl's
// English text); show a person transportProblem(kind) instead.
struct HttpError {
  std::string message;
  TransportError kind = TransportError::other;
  // The errno of a failed write of the answer to HttpRequest::saveTo (ENOSPC: the disk is full);
  // 0 for every other failure.
  int savingError = 0;
};

// The short Korean text that names a transport failure to a person, the same wherever a request
// fails (a report, a key check, an update check): "연결할 수 없음", "시간 초과", …
std::string_view transportProblem(TransportError kind);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and waits for the whole answer. The status is not judged here: a 500
  // with a body is a response, not an error.
  virtual std::variant<HttpResponse, HttpError> send(const HttpRequest& request) = 0;
  // Whether a request to this address would be sent at all (its scheme and host are allowed);
  // by default https only.
  virtual bool reaches(std::string_view url) const;
};

class CurlHttpClient : public HttpClient {
 public:
  // httpAndHttps is for the local model server and tests: plain http is allowed to
  // 127.0.0.0/8, ::1 and localhost only.
  enum class Schemes { httpsOnly, httpAndHttps };
  explicit CurlHttpClient(Schemes schemes = Schemes::httpsOnly);
  ~CurlHttpClient() override;
  std::variant<HttpResponse, HttpError> send(const HttpRequest& request) override;
  // https; with httpAndHttps also plain http to loopback.
  bool reaches(std::string_view url) const override;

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
