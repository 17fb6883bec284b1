/*
 * Runs a session bus and an ibus-daemon on sockets in a temporary directory, and steers this
 * process's environment so that its children find them there. The constructor fixes the addresses
 * before anything listens on them; start() then launches the bus, waits for its socket, and
 * launches the daemon into the bus's process group. That group id is the state that spawn() and
 * stop() share: zero means nothing runs and the next child becomes leader. Engine selection goes
 * over an existing bus connection, and the environment is put back only after the processes are
 * gone.
 */
#include "private_ibus.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace sorim::testing {
namespace {

// Polls every 50 ms until the path exists or the limit passes. For a socket path, existence is
// taken as the sign that its server is up.
bool waitFor(const std::filesystem::path& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Signal 0 delivers nothing and only checks that the process exists. A zombie passes too, which is
// why aliveProcesses() also reads the process state.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

std::string selectEngine(IBusBus* bus, const std::string& name) {
  GDBusConnection* connection = ibus_bus_get_connection(bus);
  if (connection == nullptr) return "the bus is not connected to the daemon";
  GError* error = nullptr;
  // The daemon answers once the engine runs, which includes starting its process.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, IBUS_INTERFACE_IBUS, "SetGlobalEngine",
      g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
  // The call yields either a reply or an error, so the error alone decides the result.
  if (reply != nullptr) g_variant_unref(reply);
  if (error == nullptr) return "";
  std::string message = error->message;
  g_error_free(error);
  return message;
}

PrivateIBus::PrivateIBus() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/sorim-ibus-test-XXXXXX";
  root_ = ::mkdtemp(pattern);
  for (const char* dir : {"home", "config", "data", "cache", "run"}) {
    std::filesystem::create_directories(root_ / dir);
  }
  // The XDG rules want the runtime directory open to its owner alone.
  std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
  environment_.set("HOME", (root_ / "home").string());
  environment_.set("XDG_CONFIG_HOME", (root_ / "config").string());
  environment_.set("XDG_DATA_HOME", (root_ / "data").string());
  environment_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  environment_.set("XDG_RUNTIME_DIR", (root_ / "run").string());
  // The keyfile backend keeps settings in a file below the private config directory instead of the
  // user's own store.
  environment_.set("GSETTINGS_BACKEND", "keyfile");
  environment_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "bus").string());
  environment_.set("IBUS_ADDRESS", "unix:path=" + (root_ / "ibus.sock").string());
  environment_.set("DISPLAY", std::nullopt);
  environment_.set("WAYLAND_DISPLAY", std::nullopt);
  environment_.set("IBUS_COMPONENT_PATH", std::nullopt);
}

// Processes end first so that none still writes into the tree being removed. The variables come
// back last, when the environment_ member is destroyed after this body.
PrivateIBus::~PrivateIBus() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnvironment::set(const std::string& name, std::optional<std::string> value) {
  const bool seen = std::any_of(saved_.begin(), saved_.end(),
                                [&](const auto& entry) { return entry.first == name; });
  // Only the first change of a name saves its old value. IBUS_COMPONENT_PATH is removed, set and
  // removed again during a start, and the value from before all that is what returns.
  if (!seen) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// Returns the child's pid, or -1 when fork fails. A program that cannot be executed still gives a
// valid pid and exits with 127, so start() notices it as a socket that does not appear.
pid_t PrivateIBus::spawn(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string out = output.string();
  const pid_t group = group_;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::setpgid(0, group);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers a parent that dies after prctl; this check catches one that died
    // before it.
    if (::getppid() != parent) ::_exit(127);
    // Appending keeps the output of an earlier start in the same log.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid > 0) {
    ::setpgid(pid, group == 0 ? pid : group);  // whichever of parent and child runs first
    children_.push_back(pid);
  }
  return pid;
}

bool PrivateIBus::start(const std::string& componentPath) {
  // The sockets of an earlier start would look like the new ones being up.
  std::error_code ignored;
  std::filesystem::remove(root_ / "bus", ignored);
  std::filesystem::remove(root_ / "ibus.sock", ignored);
  // With group_ at 0 the bus leads a new group, and --nofork keeps its pid valid as the group id.
  group_ = spawn({"dbus-daemon", "--session", "--nofork",
                  "--address=unix:path=" + (root_ / "bus").string()},
                 root_ / "dbus.log");
  if (group_ <= 0 || !waitFor(root_ / "bus", std::chrono::seconds(20))) return false;
  // The child copies the environment at fork, so the variable can go again right after spawn()
  // returns.
  environment_.set("IBUS_COMPONENT_PATH", componentPath);
  const pid_t daemon = spawn({"ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                              "--config=disable", "--verbose",
                              "--address=unix:path=" + (root_ / "ibus.sock").string()},
                             root_ / "ibus.log");
  environment_.set("IBUS_COMPONENT_PATH", std::nullopt);
  return daemon > 0 && waitFor(root_ / "ibus.sock", std::chrono::seconds(30));
}

void PrivateIBus::stop() {
  // A group of 0 would make the kill below hit the test's own process group.
  if (group_ <= 0) return;
  ::kill(-group_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline && ::kill(-group_, 0) == 0) {
    // Unreaped children still count as members of the group, so without this the loop would run
    // its full five seconds.
    for (pid_t child : children_) ::waitpid(child, nullptr, WNOHANG);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-group_, SIGKILL);
  // Children reaped in the loop make waitpid fail at once; the others have just been killed, so
  // the wait is short.
  for (pid_t child : children_) ::waitpid(child, nullptr, 0);
  children_.clear();
  group_ = 0;
}

// Finds processes by their environment rather than by group, so one that moved to another group is
// found too.
std::vector<pid_t> PrivateIBus::aliveProcesses() const {
  std::vector<pid_t> result;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::stringstream text;
    text << environ.rdbuf();
    // Everything started here carries the private bus address in its environment.
    if (text.str().find(root_.string() + "/ibus.sock") != std::string::npos && pid != ::getpid() &&
        alive(pid)) {
      std::ifstream stat(entry.path() / "stat");
      std::string statLine;
      std::getline(stat, statLine);
      // The state letter follows the parenthesised name, as in "1234 (name) Z"; a zombie is not
      // counted as left over.
      if (statLine.find(") Z") == std::string::npos) result.push_back(pid);
    }
  }
  return result;
}

std::string PrivateIBus::daemonLog() const {
  std::ifstream in(root_ / "ibus.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string PrivateIBus::run(const std::vector<std::string>& argv, int* status) {
  std::vector<gchar*> args;
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint waitStatus = 0;
  // A null environment means the child inherits this process's, which is how it gets the private
  // addresses.
  const gboolean ran = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, &out, nullptr, &waitStatus, nullptr);
  std::string result = ran && out != nullptr ? out : "";
  g_free(out);
  // A wait status of 768 gives exit code 3; -1 means the program could not be run.
  if (status != nullptr) *status = ran ? WEXITSTATUS(waitStatus) : -1;
  return result;
}

}  // namespace sorim::testing
