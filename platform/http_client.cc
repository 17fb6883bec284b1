/*
 * Sends one HTTP request at a time per call through a libcurl easy handle and turns the outcome
 * into a response or a classified error. While curl_easy_perform runs, callbacks collect the body
 * within its limit and record each socket both with the client and with the request's
 * cancellation. Cancelling from another thread sets a flag and shuts those sockets down, which
 * wakes the blocked transfer; send then reads the flags to report the cause. Where both locks are
 * held, the client's mutex is taken before the cancellation's, and new code must keep that order.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cmath>
#include <memory>
#include <mutex>
#include <set>

namespace sorim::platform {
namespace {

// Holds what appendBody gathers and why it stopped: libcurl reports a refused chunk just as a
// write error, so the flags keep the real cause for send. The descriptor is borrowed; send closes
// it.
struct Body {
  std::string data;
  int file = -1;  // the body goes here instead of data when open
  size_t received = 0;
  size_t limit = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  int writeError = 0;  // errno of the failed write
};

// libcurl calls this for each piece of the body. Returning anything other than n makes the
// transfer fail.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<Body*>(target);
  const size_t n = size * count;
  // Tested before storing, so a chunk that crosses the limit is dropped whole: with a limit of 100
  // and 90 received, a chunk of 20 adds nothing.
  if (body->received + n > body->limit) {
    body->tooLarge = true;
    return 0;  // aborts the transfer
  }
  body->received += n;
  if (body->file < 0) {
    body->data.append(data, n);
    return n;
  }
  for (size_t done = 0; done < n;) {
    const ssize_t wrote = ::write(body->file, data + done, n - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      body->writeFailed = true;
      body->writeError = wrote < 0 ? errno : EIO;
      return 0;
    }
    done += static_cast<size_t>(wrote);
  }
  return n;
}

bool hasLineBreakOrNul(std::string_view text) {
  // The length 3 is given explicitly because the literal contains a NUL, at which a plain C string
  // would end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

constexpr const char* kCancelled = "cancelled: the program is stopping";
constexpr const char* kCallerCancelled = "cancelled: the caller stopped waiting";

// The scheme of an absolute URL, lower-case; empty when it cannot be read.
std::string schemeOf(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return {};
  const std::string text(url);
  // With no flags, libcurl neither guesses a missing scheme nor accepts one it does not support;
  // both end as an empty result.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return {};
  std::string result = lowercase(scheme);
  curl_free(scheme);
  return result;
}

// Sorts libcurl's codes into the kinds callers tell apart. Cancellation, an exceeded limit and a
// failed save are handled in send before this is asked, since their codes alone would not name the
// cause.
TransportError kindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return TransportError::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportError::hostNotFound;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TransportError::certificate;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransportError::connectionLost;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TransportError::refusedAddress;
    case CURLE_FILESIZE_EXCEEDED:
      return TransportError::tooLarge;
    default:
      return TransportError::other;
  }
}

// Global initialisation is not thread-safe in every libcurl, so clients constructed at the same
// moment on different threads must pass through one gate.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The sockets of the transfers in flight, so that cancelAll can shut them down: a transfer
// blocked in connect or in a read then ends at once instead of at its timeout.
struct CurlHttpClient::Transfers {
  // Guards both the flag and the set; they must be read and changed together for cancellation to
  // miss no socket.
  std::mutex mutex;
  bool cancelled = false;
  std::set<curl_socket_t> sockets;

  // What one transfer's callbacks see: the client's transfers and the request's own
  // cancellation, if any.
  struct One {
    // Both pointers are borrowed for the duration of one send; cancellation is null when the
    // request has none.
    Transfers* transfers;
    HttpCancellation* cancellation;
  };

  // Replaces libcurl's own socket creation. The locks are held from the check of the flags until
  // the socket is recorded, so a cancel comes either before, and no socket is made, or after, and
  // finds the socket in the set.
  static curl_socket_t open(void* data, curlsocktype, struct curl_sockaddr* address) {
    auto* one = static_cast<One*>(data);
    Transfers* self = one->transfers;
    std::lock_guard lock(self->mutex);
    if (self->cancelled) return CURL_SOCKET_BAD;
    // Declared outside the if so that the second lock lasts until the insertions below.
    std::unique_lock<std::mutex> own;
    if (one->cancellation) {
      own = std::unique_lock(one->cancellation->mutex_);
      if (one->cancellation->cancelled_) return CURL_SOCKET_BAD;
    }
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0) {
      self->sockets.insert(fd);
      if (one->cancellation) one->cancellation->sockets_.insert(fd);
    }
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
  }
  // The descriptor leaves both sets before it is closed. In the other order its number could be
  // reused elsewhere in the process, and a cancel would shut down a stranger's socket.
  static int close(void* data, curl_socket_t fd) {
    auto* one = static_cast<One*>(data);
    {
      std::lock_guard lock(one->transfers->mutex);
      one->transfers->sockets.erase(fd);
      if (one->cancellation) {
        std::lock_guard own(one->cancellation->mutex_);
        one->cancellation->sockets_.erase(fd);
      }
    }
    return ::close(fd);
  }
  // A nonzero result aborts the transfer. This also covers phases in which there is no socket to
  // shut down, such as the name lookup.
  static int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* one = static_cast<One*>(data);
    // isCancelled releases its lock before the client's mutex is taken, so the two are not held in
    // reverse order here.
    if (one->cancellation && one->cancellation->isCancelled()) return 1;
    std::lock_guard lock(one->transfers->mutex);
    return one->transfers->cancelled ? 1 : 0;
  }
  bool isCancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
};

void HttpCancellation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // shutdown wakes a blocked transfer but leaves the descriptor open, because libcurl still owns
  // it and closes it through the close callback.
  for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

bool HttpCancellation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// The views point to string literals and stay valid for the whole program. A kind without a text
// of its own gets the general network error at the end.
std::string_view transportProblem(TransportError kind) {
  switch (kind) {
    case TransportError::cannotConnect:
      return "연결할 수 없음";
    case TransportError::timedOut:
      return "시간 초과";
    case TransportError::hostNotFound:
      return "주소를 찾을 수 없음";
    case TransportError::certificate:
      return "인증서 오류";
    case TransportError::connectionLost:
      return "연결이 끊김";
    case TransportError::refusedAddress:
      return "보낼 수 없는 주소";
    case TransportError::tooLarge:
      return "응답이 너무 큼";
    case TransportError::badRequest:
      return "잘못된 요청";
    case TransportError::cancelled:
      return "취소됨";
    case TransportError::other:
      break;
  }
  return "네트워크 오류";
}

// An unreadable address gives an empty scheme and so counts as not reachable.
bool HttpClient::reaches(std::string_view url) const { return schemeOf(url) == "https"; }

bool CurlHttpClient::reaches(std::string_view url) const {
  const std::string scheme = schemeOf(url);
  if (scheme == "https") return true;
  return schemes_ == Schemes::httpAndHttps && scheme == "http" && isLoopbackUrl(url);
}

bool isLoopbackUrl(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return false;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* rawHost = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0) != CURLUE_OK || !rawHost)
    return false;
  const std::string host = lowercase(rawHost);
  curl_free(rawHost);
  // libcurl returns an IPv6 host with its brackets.
  if (host == "localhost" || host == "[::1]") return true;
  // A dotted IPv4 address in 127.0.0.0/8: four decimal parts, the first 127.
  int parts = 0, value = -1;
  bool first127 = false;
  // Runs one step past the last character, so the end of the text closes the final part just as a
  // dot does.
  for (size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      // A value of -1 means no digit has been seen since the last dot, so an empty part as in
      // "127..1" is refused.
      if (value < 0 || value > 255) return false;
      if (parts == 0) first127 = value == 127;
      ++parts;
      value = -1;
    } else if (host[i] >= '0' && host[i] <= '9') {
      // The digits of "127" take value from -1 to 1, 12 and 127. The check after each digit also
      // keeps a long run of digits from overflowing.
      value = (value < 0 ? 0 : value * 10) + (host[i] - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 4 && first127;
}

CurlHttpClient::CurlHttpClient(Schemes schemes)
    : schemes_(schemes), transfers_(std::make_unique<Transfers>()) {
  initialiseOnce();
}

CurlHttpClient::~CurlHttpClient() = default;

// Lasting: nothing here clears the flag, so later calls of send on this client end as cancelled
// too.
void CurlHttpClient::cancelAll() {
  std::lock_guard lock(transfers_->mutex);
  transfers_->cancelled = true;
  for (const curl_socket_t fd : transfers_->sockets) ::shutdown(fd, SHUT_RDWR);
}

// Blocks the calling thread until the transfer ends. Each call has its own handle, body and header
// list; calls running at once share the client's Transfers, which its mutex guards.
std::variant<HttpResponse, HttpError> CurlHttpClient::send(const HttpRequest& request) {
  // Outlives the handle: its cleanup still closes sockets through the callbacks.
  Transfers::One one{transfers_.get(), request.cancellation.get()};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return HttpError{"cannot create a libcurl handle", TransportError::other};
  CURL* h = curl.get();

  // The scheme is read as the address check reads it: "HTTPS://" is https.
  if (schemes_ == Schemes::httpAndHttps && !isLoopbackUrl(request.url) &&
      schemeOf(request.url) != "https") {
    return HttpError{"plain http is sent to loopback addresses only",
                     TransportError::refusedAddress};
  }
  struct curl_slist* headers = nullptr;
  // No "Expect: 100-continue" round trip before the body.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                        curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    // A line break would end the header and start another one.
    if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value))
      return HttpError{"a request header holds a line break; not sent", TransportError::badRequest};
    // libcurl copies the text, so the temporary string may go. On failure the old list is
    // untouched and headerList still frees it.
    curl_slist* longer = curl_slist_append(headerList.get(), (name + ": " + value).c_str());
    if (!longer) return HttpError{"cannot build the request headers", TransportError::other};
    headerList.release();  // the same list, now one longer
    headerList.reset(longer);
  }
  Body body;
  body.limit = request.maxResponseBytes;
  if (!request.saveTo.empty()) {
    // O_TRUNC discards earlier contents before anything is sent, and a transfer that fails midway
    // leaves the part written so far. O_NOFOLLOW refuses a link as the last part of the path.
    body.file = ::open(request.saveTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                       0600);
    if (body.file < 0) return HttpError{"cannot open " + request.saveTo + ": " + std::strerror(errno), TransportError::other};
  }
  // Closes the file on each return path below, the early ones included.
  struct FileCloser {
    int fd;
    ~FileCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{body.file};
  char errorText[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Sets only the method word on the request line; the POST and GET options below decide how
  // libcurl behaves. For another method the body is not handed over.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the request must stay unchanged until the
    // transfer ends. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Rounded up and at least 1, because libcurl takes 0 as no timeout: 0.0004 s becomes 1 ms and
  // 1.5 s becomes 1500.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max(1.0, std::ceil(request.timeoutSeconds * 1000))));
  const char* protocols = schemes_ == Schemes::httpsOnly ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Stops early when the server announces too large a size; appendBody catches answers whose size
  // was not announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
  // Plain http goes to loopback only, directly: never through a proxy that would see it in clear.
  if (schemes_ == Schemes::httpAndHttps) {
    // An empty string also turns off proxies named in environment variables, and it applies to
    // this client's https requests as well.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  } else if (!caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  }
  if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  Transfers* transfers = transfers_.get();
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Transfers::open);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &one);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Transfers::close);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &one);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfers::progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &one);
  // libcurl leaves the progress callback unused by default; without this line a cancel during the
  // name lookup would go unnoticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const auto callerCancelled = [&] {
    return request.cancellation && request.cancellation->isCancelled();
  };
  // Avoids starting a transfer that is already cancelled. A cancel arriving after these checks is
  // caught by the open and progress callbacks.
  if (transfers->isCancelled()) return HttpError{kCancelled};
  if (callerCancelled()) return HttpError{kCallerCancelled, TransportError::cancelled};

  const CURLcode code = curl_easy_perform(h);
  // The causes this code knows are tested before the libcurl code: a cancel or a refused chunk
  // also makes the transfer fail, and would otherwise be reported as a plain network error.
  if (transfers->isCancelled()) return HttpError{kCancelled};
  if (callerCancelled()) return HttpError{kCallerCancelled, TransportError::cancelled};
  if (body.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    return HttpError{"answer over " + std::to_string(request.maxResponseBytes) + " bytes",
                     TransportError::tooLarge};
  if (body.writeFailed)
    return HttpError{std::string("the answer could not be saved: ") + std::strerror(body.writeError),
                     TransportError::other, body.writeError};
  // Delayed write errors can surface here, so the saved answer is flushed before success is
  // reported. EINVAL is accepted because it marks a target that does not support syncing.
  if (body.file >= 0 && ::fsync(body.file) != 0 && errno != EINVAL) {
    // Kept at once, since building the message may change errno.
    const int error = errno;
    return HttpError{std::string("the answer could not be saved: ") + std::strerror(error),
                     TransportError::other, error};
  }
  // The buffer holds the more specific text but may be empty, in which case the general text for
  // the code is used.
  if (code != CURLE_OK) return HttpError{errorText[0] ? errorText : curl_easy_strerror(code), kindOf(code)};
  HttpResponse response;
  // A status such as 404 is still a response and not an error, so callers must check it. The body
  // is empty when the answer went to a file.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body.data);
  return response;
}

}  // namespace sorim::platform
