// Which window systems this process can open, read from the session itself (its variables, and
// whether the sockets they name accept a connection), never from which toolkit plugins happen to
// be installed. A toolkit asked to open a display it cannot reach aborts the process; asking this
// first keeps the input method alive without windows.
// Example: XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=wayland-0 (listening), DISPLAY=:0 (Xwayland)
// -> wayland session, qtPlatform() "wayland;xcb", indicatorAsWindow() false.
#pragma once

#include <functional>
#include <string>

namespace sorim::ui {

struct DisplaySession {
  // The session is a Wayland one: XDG_SESSION_TYPE says so, or WAYLAND_DISPLAY is reachable.
  // Its compositor places every window itself and gives a new top-level window the focus.
  bool wayland = false;
  bool waylandReachable = false;  // WAYLAND_DISPLAY's socket accepts a connection
  bool x11Reachable = false;      // DISPLAY's server accepts a connection
  // QT_QPA_PLATFORM as the user set it; empty when unset.
  std::string requestedPlatform;

  using Environment = std::function<const char*(const char* name)>;
  // Reads the variables through `environment` (getenv by default) and tries each socket once.
  static DisplaySession probe(const Environment& environment = nullptr);

  // The value for QT_QPA_PLATFORM: the platforms that can open here, Wayland's first in a
  // Wayland session (Qt tries them in order); a requested platform is kept when it needs no
  // display ("offscreen", "minimal") or its display is reachable. Empty: no toolkit can open.
  std::string qtPlatform() const;
  // Whether the input method's own process may draw the mode indicator as a window of its own
  // (X11, or a platform without a display such as tests' "offscreen"). In a Wayland session the
  // indicator goes through the input-method framework (auxiliary text) instead: a window of ours
  // there becomes an ordinary window that takes the focus and the keys typed next.
  bool indicatorAsWindow() const;
};

// Whether a client can connect to the Wayland display named `name` (a socket in `runtimeDir`, or
// an absolute path).
bool waylandDisplayReachable(const std::string& name, const std::string& runtimeDir);
// Whether a client can connect to the X display named `name` (":0", ":1.0", "unix:2",
// "localhost:10.0").
bool x11DisplayReachable(const std::string& name);

}  // namespace sorim::ui
