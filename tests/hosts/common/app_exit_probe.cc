// A process with an update download and a chunk correction in flight, both waiting on a server
// that accepts and never answers, is asked to quit. It must not wait for them: a watchdog ends it
// with status 1 (and says so) if it is still running 5 s after the request, half the shortest
// request timeout (10 s), which leaves a loaded machine room and still tells a stop that waits
// for a background task. The time it took is printed for the record; under the sanitizers
// nothing it freed may be touched on the way out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "hosts/common/app.h"
#include "platform/dispatch.h"
#include "platform/keychain.h"
#include "platform/system_log.h"

namespace {

// Accepts connections and reads what comes, answering nothing.
class SilentServer {
 public:
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        accepted_.push_back(fd);
        ++connections_;
      }
    });
  }
  ~SilentServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    for (const int fd : accepted_) close(fd);
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::vector<int> accepted_;
  std::thread thread_;
};

class NoView : public sorim::ModeHUDView {
 public:
  sorim::Size fitLabel(const std::string&) override { return {}; }
  sorim::platform::Point mouseLocation() override { return {}; }
  void present(const std::string&, sorim::platform::Rect, sorim::platform::Rect,
               sorim::platform::InputClient&) override {}
  void fadeOut(double) override {}
};

}  // namespace

int main() {
  using namespace sorim;
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("sorim-exit-probe-" + std::to_string(getpid()));
  fs::create_directories(home);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);  // the updater's lock and downloads
  setenv("TMPDIR", home.c_str(), 1);
  setenv("OPENAI_API_KEY", "sk-probe", 1);

  SilentServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  std::atomic<bool> stopping{false};
  std::chrono::steady_clock::time_point quitAt;
  {
    platform::CapturingLog log;
    platform::GLibMainQueue main;
    NoView view;
    host::App::Options options;
    options.http = std::make_shared<platform::CurlHttpClient>(
        platform::CurlHttpClient::Schemes::httpAndHttps);
    UpdateBundleInfo info;
    info.manifestURL = base + "/manifest.json";
    info.currentVersion = "1.0";
    info.currentBuild = 1;
    options.updateInfo = info;
    // An update is downloaded only when it could be verified: any complete identity will do.
    options.updateIdentity = SigningIdentity{"probe", std::string(32, '\x01')};
    options.cloudEndpoints = CloudEndpoints{base, base, base};
    options.defaultsFile = home / "defaults.json";
    options.keychain = std::make_shared<platform::MemoryKeychain>();
    host::App app(main, log, platform::Bundle::load(home), view, std::move(options));

    // The correction's answer (had it come) would reach a box owned by the task itself.
    app.updater()->check(true);
    app.spellChecker()->correct("안녕하세요 반갑습니다", SpellEngine::openai, {}, {},
                                [](SpellOutcome) {});
    // Quit once both requests have reached the server.
    platform::WorkItem poll;
    poll = main.repeating(0.01, [&] {
      if (server.connections() < 2) return;
      poll.cancel();
      quitAt = std::chrono::steady_clock::now();
      main.quit();
    });
    main.run();
    std::fprintf(stderr, "both requests in flight; quitting\n");
    std::thread([&stopping] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      if (!stopping.load()) return;
      std::fprintf(stderr, "still running 5 s after the quit\n");
      std::_Exit(1);
    }).detach();
    stopping = true;
    app.stop();
  }
  stopping = false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - quitAt)
                      .count();
  std::printf("stopped %lld ms after the quit\n", static_cast<long long>(ms));
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
