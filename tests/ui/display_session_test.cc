#include "ui/display_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace sorim::ui {
namespace {

// A folder with a listening socket "wayland-live" and a stale file "wayland-dead" (a socket
// path nobody listens on any more, as a compositor that died leaves behind), and an X server
// socket reached as "<folder>/x:0".
class DisplaySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sorim-display-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    live_ = listenAt(dir_ + "/wayland-live");
    x11_ = listenAt(dir_ + "/x:0");
    close(listenAt(dir_ + "/wayland-dead"));
  }
  void TearDown() override {
    close(live_);
    close(x11_);
    std::filesystem::remove_all(dir_);
  }

  static int listenAt(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    return fd;
  }

  DisplaySession probe(std::map<std::string, std::string> variables) {
    variables.emplace("XDG_RUNTIME_DIR", dir_);
    return DisplaySession::probe([&variables](const char* name) -> const char* {
      const auto found = variables.find(name);
      return found == variables.end() ? nullptr : found->second.c_str();
    });
  }

  std::string dir_;
  int live_ = -1;
  int x11_ = -1;
};

TEST_F(DisplaySessionTest, PlatformsAndIndicatorFollowWhatAnswers) {
  const std::string x11 = "/x:0";  // appended to the folder
  struct Row {
    const char* what;
    std::map<std::string, std::string> variables;
    std::string platform;
    bool indicatorAsWindow;
    bool wayland;
  };
  const Row rows[] = {
      {"nothing set", {}, "", false, false},
      {"a Wayland socket that nobody listens on, no X",
       {{"WAYLAND_DISPLAY", "wayland-dead"}}, "", false, false},
      {"a Wayland name without a socket, no X", {{"WAYLAND_DISPLAY", "wayland-9"}}, "", false,
       false},
      {"GNOME Wayland as its IBus daemon sees it",
       {{"WAYLAND_DISPLAY", "wayland-live"}, {"XDG_SESSION_TYPE", "wayland"}}, "wayland", false,
       true},
      {"a reachable Wayland display says Wayland without the session type",
       {{"WAYLAND_DISPLAY", "wayland-live"}}, "wayland", false, true},
      {"Wayland with Xwayland", {{"WAYLAND_DISPLAY", "wayland-live"}, {"DISPLAY", "X"}},
       "wayland;xcb", false, true},
      {"a Wayland session type with only X reachable",
       {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", "X"}}, "xcb", false, true},
      {"X11", {{"DISPLAY", "X"}, {"XDG_SESSION_TYPE", "x11"}}, "xcb", true, false},
      {"X11 with a stale Wayland name", {{"DISPLAY", "X"}, {"WAYLAND_DISPLAY", "wayland-dead"}},
       "xcb", true, false},
      {"an X display that does not answer", {{"DISPLAY", ":999"}}, "", false, false},
      {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, "offscreen", true,
       false},
      {"a requested platform that cannot open is dropped",
       {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", "X"}}, "xcb", true, false},
      {"a requested platform with nothing to open", {{"QT_QPA_PLATFORM", "wayland"}}, "", false,
       false},
      {"a requested xcb in a Wayland session still keeps the indicator off our windows",
       {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "X"}, {"WAYLAND_DISPLAY", "wayland-live"}},
       "xcb", false, true},
  };
  for (Row row : rows) {
    SCOPED_TRACE(row.what);
    if (auto display = row.variables.find("DISPLAY");
        display != row.variables.end() && display->second == "X") {
      display->second = dir_ + x11;
    }
    const DisplaySession session = probe(row.variables);
    EXPECT_EQ(session.qtPlatform(), row.platform);
    EXPECT_EQ(session.indicatorAsWindow(), row.indicatorAsWindow);
    EXPECT_EQ(session.wayland, row.wayland);
  }
}

}  // namespace
}  // namespace sorim::ui
