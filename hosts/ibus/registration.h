// Registration: makes the input method known to IBus for the current user and enables it, with
// no root rights. IBus reads component descriptions only from its system folder or from the
// folders named by IBUS_COMPONENT_PATH, so a user install writes the component into
// $XDG_DATA_HOME/ibus/component and an environment.d drop-in that puts that folder in front of
// the daemon's component path at the next log-in; a system install (the component in IBus's own
// folder) needs neither. Enabling adds the engine to IBus's preload-engines setting (and to
// GNOME's input sources where GNOME keeps them).
// Example: `sorim --register` prints "등록 완료" when the running daemon lists the engine.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/bundle.h"

namespace sorim::ibus {

inline constexpr const char* kEngineName = "sorim";

// The name the input-method server claims on the IBus bus: Info.plist's
// "InputMethodConnectionName" when it is a string that is a valid bus name, else the bundle
// identifier followed by "_Connection".
std::string connectionName(const platform::Bundle& bundle);

// The component description for an engine process started as `executable --ibus`.
std::string componentXml(const std::string& connection, const std::filesystem::path& executable,
                         const std::string& version);

struct RegistrationPlaces {
  std::filesystem::path userComponentDir;    // $XDG_DATA_HOME/ibus/component
  std::filesystem::path environmentDropIn;   // $XDG_CONFIG_HOME/environment.d/60-sorim-ibus.conf
  std::filesystem::path systemComponentDir;  // IBus's own folder
  static RegistrationPlaces forCurrentUser();
};

// The line printed at the end of registration.
std::string reportLine(int status, bool found);

// Installs for the user (unless the system install already runs this executable), enables the
// engine, asks the running daemon whether it lists the engine, prints the report line. The
// status is 0, or the errno of the file that could not be written. Never fails otherwise.
int runRegistration(const platform::Bundle& bundle, const std::filesystem::path& executable,
                    const RegistrationPlaces& places, std::ostream& out);

}  // namespace sorim::ibus
