// A small HTTP/1.1 server on 127.0.0.1 for tests: answers each request with what the handler
// returns, optionally after a delay, and records the requests it saw.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorim::testing {

class LoopbackServer {
 public:
  struct Request {
    std::string method, path, body;
    std::map<std::string, std::string> headers;  // names in lower case
  };
  struct Response {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    double delaySeconds = 0;
    std::vector<std::pair<std::string, std::string>> headers = {};  // more header lines
  };
  using Handler = std::function<Response(const Request&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // Waits for the connections in flight to finish. The connection threads take the mutex to
  // record their requests, so they are joined without it.
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The connections accepted so far.
  size_t connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    for (;;) {
      if (headerEnd == std::string::npos) {
        headerEnd = data.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
          std::string lower = data.substr(0, headerEnd);
          std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
          if (auto at = lower.find("content-length:"); at != std::string::npos)
            contentLength = std::stoul(lower.substr(at + 15));
        }
      }
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    if (headerEnd != std::string::npos) {
      const std::string head = data.substr(0, headerEnd);
      size_t lineEnd = head.find("\r\n");
      const std::string first = head.substr(0, lineEnd);
      const size_t space = first.find(' ');
      request.method = first.substr(0, space);
      request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
      for (size_t start = lineEnd + 2; start < head.size() && lineEnd != std::string::npos;) {
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          std::transform(name.begin(), name.end(), name.begin(), ::tolower);
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          request.headers[name] = value;
        }
        start = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      }
      request.body = data.substr(headerEnd + 4, contentLength);
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const Response response = handler_(request);
    if (response.delaySeconds > 0)
      std::this_thread::sleep_for(std::chrono::duration<double>(response.delaySeconds));
    std::string extra;
    for (const auto& [name, value] : response.headers) extra += name + ": " + value + "\r\n";
    const std::string reply = "HTTP/1.1 " + std::to_string(response.status) +
                              " Status\r\nContent-Type: " + response.contentType +
                              "\r\nContent-Length: " + std::to_string(response.body.size()) +
                              "\r\n" + extra + "Connection: close\r\n\r\n" + response.body;
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<Request> requests_;
};

}  // namespace sorim::testing
