// What the input controller needs of the self-updater: the time of the last key press (installing
// waits until the user is idle), the version installed by the last update (shown once), and the
// running version for the menu.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorim {

class UpdateHooks {
 public:
  virtual ~UpdateHooks() = default;
  // Called on every key press with the main queue's clock (seconds).
  virtual void setLastKeyAt(double now) = 0;
  // The version stored by the last update, removed as it is read; none when absent.
  virtual std::optional<std::string> takeJustUpdated() = 0;
  virtual std::string currentVersion() const = 0;
  virtual int64_t currentBuild() const = 0;
};

}  // namespace sorim
