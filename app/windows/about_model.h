// The About window's model: the version, the self-updater's state (status, whether a check runs,
// the last check, automatic updates), which correction AI would be used, and the footer. It
// follows the updater's change notification (UpdaterState::kChanged) for as long as it exists.
// Example: with "spell.enabled" false, engineLine() is "맞춤법 교정 꺼짐".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/windows/observers.h"
#include "app/windows/updater_state.h"
#include "platform/defaults_store.h"
#include "platform/notification_center.h"
#include "spell/spell_engine.h"

namespace sorim {

class AboutModel : public std::enable_shared_from_this<AboutModel> {
 public:
  struct Dependencies {
    UpdaterState& updater;
    platform::DefaultsStore& defaults;
    platform::NotificationCenter& notifications;
    // The engine that would run (SpellChecker::resolve).
    std::function<std::optional<SpellEngine>(SpellEngine)> resolve;
    // The provider's key, read without prompting (APIKeys::apiKey).
    std::function<std::optional<std::string>(CloudProvider)> apiKey;
    // Seconds since 1970 now; the footer's year.
    std::function<double()> wallClock;
  };

  // Reads the updater and the settings, then follows the updater's notification. The updater,
  // the store and the notification centre must outlive the model.
  static std::shared_ptr<AboutModel> create(Dependencies dependencies);

  const std::string& status() const { return status_; }
  std::optional<platform::Date> lastChecked() const { return lastChecked_; }
  bool checking() const { return checking_; }
  bool autoUpdate() const { return autoUpdate_; }
  // Stores the choice in "update.auto" (every time, also from refresh).
  void setAutoUpdate(bool on);

  // Copies the updater's state and "update.auto" into the model.
  void refresh();
  // "지금 확인": a manual check, then refresh.
  void checkNow();

  // Texts the view shows; computed when asked.
  static std::string productName() { return "sorim 한영자동"; }
  std::string versionLine() const;
  bool updatesEnabled() const { return d_.updater.isEnabled(); }
  std::optional<std::string> releaseNotes() const { return d_.updater.releaseNotes(); }
  // "마지막 확인: " and the date in the local time zone; none before the first check.
  std::optional<std::string> lastCheckedLine() const;
  std::string engineLine() const;
  std::string copyrightLine() const;
  // The word lists' sources and licences, one source a line; "자세히" opens the credits file.
  static std::string dataCreditLine();
  static std::string creditDetailsTitle() { return "자세히"; }
  static std::string webSite() { return "https://sorim.dev"; }

  Observers& observers() { return observers_; }

 private:
  explicit AboutModel(Dependencies dependencies);

  Dependencies d_;
  std::string status_;
  std::optional<platform::Date> lastChecked_;
  bool checking_ = false;
  bool autoUpdate_ = true;
  Observers observers_;
};

// A date as the window shows it in Korean: abbreviated date and short time, "2026. 3. 1. 오후 6:15".
// The time zone is the process's local one.
std::string koreanDateTime(platform::Date date);

}  // namespace sorim
