// What the About window reads of the updater, and its check: the port the windows offer the
// updater job (app/update's Updater implements it; a packaged install has its own).
// Example: state.statusText() is "최신 버전입니다" after a check found nothing newer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults_store.h"

namespace sorim {

// Main thread only.
class UpdaterState {
 public:
  // Posted on the notification center whenever the status text changes.
  static constexpr std::string_view kChanged = "SorimUpdaterChanged";

  virtual ~UpdaterState() = default;
  virtual std::string statusText() const = 0;
  virtual bool checking() const = 0;
  virtual std::optional<platform::Date> lastChecked() const = 0;
  // False for a build without an update address.
  virtual bool isEnabled() const = 0;
  // "개발 빌드", "베타" or "정식".
  virtual std::string channel() const = 0;
  virtual std::string currentVersion() const = 0;
  virtual int64_t currentBuild() const = 0;
  virtual std::optional<std::string> releaseNotes() const = 0;
  // "지금 확인" passes manual = true.
  virtual void check(bool manual) = 0;
};

}  // namespace sorim
