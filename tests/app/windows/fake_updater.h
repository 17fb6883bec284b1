// An UpdaterState for tests: plain fields, and a check that records itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/windows/updater_state.h"

namespace sorim::testing {

struct FakeUpdater : UpdaterState {
  std::string status = "아직 확인하지 않았습니다";
  bool running = false;
  std::optional<platform::Date> checked;
  bool enabled = true;
  std::string channelName = "정식";
  std::string version = "1.4.0";
  int64_t build = 57;
  std::optional<std::string> notes;
  std::vector<bool> checks;

  std::string statusText() const override { return status; }
  bool checking() const override { return running; }
  std::optional<platform::Date> lastChecked() const override { return checked; }
  bool isEnabled() const override { return enabled; }
  std::string channel() const override { return channelName; }
  std::string currentVersion() const override { return version; }
  int64_t currentBuild() const override { return build; }
  std::optional<std::string> releaseNotes() const override { return notes; }
  void check(bool manual) override {
    checks.push_back(manual);
    running = true;
    status = "확인하는 중…";
  }
};

}  // namespace sorim::testing
