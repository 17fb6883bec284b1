// A private IBus for tests: its own D-Bus session bus and ibus-daemon in a temporary home, with
// no display and nothing of the user's session. Every process it starts (the buses, the daemon,
// the engines and helpers the daemon starts) shares one process group, which stop() ends; the
// buses also die with the test process if it is killed.
#pragma once

#include <ibus.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorim::testing {

// Variables of this process's environment changed for a while: each is put back as it was (or
// removed again) when this goes away.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Sets the variable, or removes it when there is no value.
  void set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // in order of change
};

// Makes the daemon take the engine as its global engine, which the focused input context then
// gets; waits for the daemon's answer. "" when it took it, else the daemon's error. (IBus 1.5.32
// refuses an input context's own engine while the global engine is on, its default; every
// version takes the global one.)
std::string selectEngine(IBusBus* bus, const std::string& name);

class PrivateIBus {
 public:
  // Makes a temporary root and points HOME, the XDG folders, GSettings (a key file),
  // DBUS_SESSION_BUS_ADDRESS and IBUS_ADDRESS of this process (and so of its children) into it;
  // the destructor puts every variable it changed back as it was.
  PrivateIBus();
  ~PrivateIBus();
  PrivateIBus(const PrivateIBus&) = delete;
  PrivateIBus& operator=(const PrivateIBus&) = delete;

  // Starts the session bus and the daemon with the component path; false when either did not
  // come up in time. Can start again after stop().
  bool start(const std::string& componentPath);
  // Ends every process started, gently, then for good. Safe to call twice.
  void stop();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path configHome() const { return root_ / "config"; }
  std::filesystem::path dataHome() const { return root_ / "data"; }
  std::string daemonLog() const;
  // The processes of the group still alive (for the leftover check).
  std::vector<pid_t> aliveProcesses() const;

  // Runs a program to its end with this environment; its standard output, or "" on failure.
  static std::string run(const std::vector<std::string>& argv, int* status = nullptr);

 private:
  pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output);

  std::filesystem::path root_;
  pid_t group_ = 0;  // the session bus, the leader of the group
  std::vector<pid_t> children_;
  ScopedEnvironment environment_;
};

}  // namespace sorim::testing
