/*
 * Finds out which display servers can be reached and which Qt platforms fit them. probe() reads
 * the environment and tries the Wayland and X11 displays named there by connecting a socket and
 * closing it again, with nothing sent. qtPlatform() filters the requested platforms, or a default
 * order, by the flags probe() stored, and indicatorAsWindow() decides by the first platform left.
 * Neither of these two connects again, so their answers describe the moment of the probe.
 */
#include "ui/display_session.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

namespace sorim::ui {
namespace {

// How long a TCP display may take to answer; a local socket answers at once or never.
constexpr int kConnectTimeoutMs = 500;

bool connectUnix(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  // One byte has to stay free for the closing NUL of a file path, and the leading NUL of an
  // abstract name counts too.
  if (path.empty() || path.size() + offset >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // Never blocking: a server whose queue is full is there all the same (EAGAIN).
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // An abstract name follows a NUL byte and has its exact length counted; a file path counts its
  // closing NUL instead. On Linux "/tmp/.X11-unix/X0", 17 long, gives 2 + 17 + 1 = 20 either way.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             path.size() + (abstract ? 0 : 1));
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                         errno == EAGAIN;
  close(fd);
  return connected;
}

bool connectTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  // Stops at the first address that accepts; each silent one before it may cost the full timeout.
  for (addrinfo* at = found; at != nullptr && !connected; at = at->ai_next) {
    const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          at->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      // The socket turns writable when the attempt ends, well or badly, so SO_ERROR has to tell
      // which.
      pollfd waiting{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof(error);
      connected = poll(&waiting, 1, kConnectTimeoutMs) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return connected;
}

// Drops the screen part: "0.1" gives 0, while "", ".1" and "a" give nothing.
std::optional<int> displayNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const std::string digits = text.substr(0, text.find('.'));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::atoi(digits.c_str());
}

bool needsNoDisplay(const std::string& platform) {
  return platform == "offscreen" || platform == "minimal" || platform == "vnc";
}

}  // namespace

bool waylandDisplayReachable(const std::string& name, const std::string& runtimeDir) {
  if (name.empty()) return false;
  if (name.front() == '/') return connectUnix(name, false);
  if (runtimeDir.empty()) return false;
  return connectUnix(runtimeDir + "/" + name, false);
}

// Splits at the last colon, since a host may contain colons itself: "localhost:10.0" gives
// "localhost" and 10, hence port 6010.
bool x11DisplayReachable(const std::string& name) {
  const auto colon = name.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = name.substr(0, colon);
  const auto number = displayNumber(name.substr(colon + 1));
  if (!number) return false;
  if (!host.empty() && host.front() == '/') {
    return connectUnix(host + ":" + std::to_string(*number), false);  // a socket's own path
  }
  if (host.empty() || host == "unix") {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(*number);
    return connectUnix(socket, true) || connectUnix(socket, false);
  }
  return connectTcp(host, 6000 + *number);
}

DisplaySession DisplaySession::probe(const Environment& environment) {
  // An unset variable reads as an empty one, which the checks below take as no display.
  const auto read = [&](const char* name) -> std::string {
    const char* value = environment ? environment(name) : std::getenv(name);
    return value ? value : "";
  };
  DisplaySession session;
  session.waylandReachable =
      waylandDisplayReachable(read("WAYLAND_DISPLAY"), read("XDG_RUNTIME_DIR"));
  session.x11Reachable = x11DisplayReachable(read("DISPLAY"));
  // Also true when the session type says Wayland but its display does not answer. With no platform
  // requested, qtPlatform() then offers at most xcb, and indicatorAsWindow() is false.
  session.wayland = read("XDG_SESSION_TYPE") == "wayland" || session.waylandReachable;
  session.requestedPlatform = read("QT_QPA_PLATFORM");
  return session;
}

// With X11 alone reachable, a request for "wayland:option;xcb" gives "xcb". When no requested
// platform can be reached the result is empty; the default order does not step in.
std::string DisplaySession::qtPlatform() const {
  const auto reachable = [this](const std::string& platform) {
    if (platform == "xcb") return x11Reachable;
    if (platform.starts_with("wayland")) return waylandReachable;
    return needsNoDisplay(platform);
  };
  std::vector<std::string> platforms;
  if (!requestedPlatform.empty()) {
    std::stringstream list(requestedPlatform);
    for (std::string entry; std::getline(list, entry, ';');) {
      const std::string name = entry.substr(0, entry.find(':'));  // "wayland:option"
      if (reachable(name)) platforms.push_back(entry);
    }
  } else {
    // The order is the preference: indicatorAsWindow() looks at the first entry alone.
    if (wayland && waylandReachable) platforms.push_back("wayland");
    if (x11Reachable) platforms.push_back("xcb");
  }
  std::string joined;
  for (const auto& platform : platforms) joined += (joined.empty() ? "" : ";") + platform;
  return joined;
}

bool DisplaySession::indicatorAsWindow() const {
  const std::string platform = qtPlatform();
  if (platform.empty()) return false;
  // Cuts off options and later entries: "xcb:option;offscreen" gives "xcb".
  const std::string first = platform.substr(0, platform.find_first_of(";:"));
  if (needsNoDisplay(first)) return true;
  return !wayland && first == "xcb";
}

}  // namespace sorim::ui
