// An HTTP client in memory for tests: answers each request with what the handler returns and
// records the requests. A gate, when closed, holds every request until it is opened, so a test
// can see what happens while an exchange is in flight without any timing.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/http_client.h"

namespace sorim::testing {

class FakeHttpClient : public platform::HttpClient {
 public:
  using Answer = std::variant<platform::HttpResponse, platform::HttpError>;
  using Handler = std::function<Answer(const platform::HttpRequest&)>;

  explicit FakeHttpClient(Handler handler) : handler_(std::move(handler)) {}

  Answer send(const platform::HttpRequest& request) override {
    Handler handler;
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      handler = handler_;
    }
    return handler(request);
  }

  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void closeGate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void openGate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until at least count requests have arrived (they may be held at the gate).
  void waitForRequests(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= count; });
  }
  std::vector<platform::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  Handler handler_;
  std::vector<platform::HttpRequest> requests_;
};

// A models list as servers give it.
inline platform::HttpResponse modelsAnswer(const std::vector<std::string>& ids) {
  std::string body = R"({"object":"list","data":[)";
  for (size_t i = 0; i < ids.size(); ++i)
    body += (i ? "," : "") + std::string(R"({"object":"model","id":")") + ids[i] + "\"}";
  return {200, body + "]}"};
}

}  // namespace sorim::testing
