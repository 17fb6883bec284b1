// The self-updater. It reads a JSON manifest at the address the bundle's Info.plist names
// ("SorimUpdateURL"; a development build has none and never updates), downloads the archive the
// manifest names when its build is newer, proves it is ours (SHA-256 against the manifest, bundle
// identifier and build against the manifest, code signature against this program's signing
// team), keeps it staged, and installs it by swapping bundle directories once nobody has typed
// for two minutes; the process then exits so that the next start runs the new bundle.
//
// Three timers on the main queue drive it: a check 60 s after start(), one every hour, and every
// 30 s an install of the staged update when "update.auto" is on and no key was pressed for 120 s.
// Every state change runs on the main queue; downloads run on the thread pool.
// Example: updater.start(); ... updater.check(true) from the About window's "check now" button.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "app/input/update_hooks.h"
#include "app/update/bundle_signature.h"
#include "app/update/update_manifest.h"
#include "app/windows/updater_state.h"
#include "platform/bundle.h"
#include "platform/defaults_store.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/notification_center.h"
#include "platform/system_log.h"

namespace sorim {

// A failure the updater words itself (shown after "확인 실패: " and logged).
struct UpdateError {
  std::string message;
  bool operator==(const UpdateError&) const = default;
};

// Facts of the running bundle, read once from its Info.plist.
struct UpdateBundleInfo {
  std::optional<std::string> manifestURL;  // "SorimUpdateURL" when an absolute URL
  std::string currentVersion = "?";        // "CFBundleShortVersionString"
  int64_t currentBuild = 0;                // "CFBundleVersion" as a decimal integer, else 0
  std::optional<std::string> releaseNotes;  // "SorimReleaseNotes"

  static UpdateBundleInfo read(const platform::Bundle& bundle);
};

// The scheme of an absolute URL ("scheme://host..."), as written; none when the text is not one.
std::optional<std::string> urlScheme(std::string_view url);

// A folder only this user may enter, created on first use: $XDG_CACHE_HOME/sorim/update, else
// $XDG_RUNTIME_DIR/sorim-update, else $TMPDIR (or /tmp) /sorim-update-<uid>: the same for every
// session of the user, which take turns on the lock inside it. A candidate that is a link,
// someone else's, or not a folder is passed over; when none is left, the error (and no update).
// Downloads, work folders and the lock go there.
std::variant<std::filesystem::path, UpdateError> privateTemporaryDirectory();

// The Info.plist of a downloaded bundle, read only when it is a regular file of at most 64 KB
// whose elements nest at most 16 deep; none otherwise.
std::optional<platform::Bundle> loadUpdateBundle(const std::filesystem::path& app);

// The file operations of a swap, one step each. Tests stop or fail them at any step.
class SwapFileSystem {
 public:
  virtual ~SwapFileSystem() = default;
  // Fails when `to` exists.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Swaps the two names in one step (renameat2 with RENAME_EXCHANGE).
  virtual std::error_code exchange(const std::filesystem::path& a, const std::filesystem::path& b);
  virtual std::error_code copyTree(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removes the tree, also folders the user made read-only; nothing there is no error.
  virtual std::error_code removeTree(const std::filesystem::path& path);
  // Writes every file and folder of the tree, and the folder holding it, to the disk.
  virtual std::error_code syncTree(const std::filesystem::path& path);
};

class UpdateCancellation;

// A verified update waiting to be installed.
struct StagedUpdate {
  std::filesystem::path app;  // the extracted bundle directory
  UpdateManifest manifest;
};

// The input controller's hooks and the About window's state; kChanged (of UpdaterState) is
// posted on the main queue whenever statusText is set.
class Updater : public UpdateHooks, public UpdaterState {
 public:
  // Status texts.
  static constexpr std::string_view kNotCheckedYet = "아직 확인하지 않았습니다";
  static constexpr std::string_view kChecking = "확인하는 중…";
  static constexpr std::string_view kUpToDate = "최신 버전입니다";
  static constexpr std::string_view kCheckFailedPrefix = "확인 실패: ";
  static constexpr std::string_view kLogPrefix = "Sorim 업데이트: ";

  // Failure messages.
  static constexpr std::string_view kBadManifest = "manifest를 읽지 못했습니다";
  static constexpr std::string_view kBadAddress = "잘못된 주소";
  static constexpr std::string_view kChecksumDiffers = "체크섬이 다릅니다";
  static constexpr std::string_view kCannotExtract = "압축을 풀지 못했습니다";
  static constexpr std::string_view kBundleInfoDiffers = "번들 정보가 manifest와 다릅니다";
  static constexpr std::string_view kCannotReadOwnSignature = "지금 입력기의 서명을 읽지 못했습니다";
  static constexpr std::string_view kSignatureMismatch = "서명이 맞지 않습니다";
  static constexpr std::string_view kServerError = "서버 오류 (HTTP ";
  static constexpr std::string_view kSystemWide = "이 컴퓨터의 패키지 관리자가 업데이트합니다";
  static constexpr std::string_view kCannotWriteInstall = "설치 폴더에 쓸 수 없습니다";
  static constexpr std::string_view kInstallFailedPrefix = "설치 실패: ";
  static constexpr std::string_view kDiskFull = "저장 공간이 부족합니다";
  static constexpr std::string_view kCannotSave = "내려받은 파일을 저장하지 못했습니다";
  static constexpr std::string_view kCancelled = "중단되었습니다";
  static constexpr std::string_view kCannotLock = "잠금 파일을 열지 못했습니다: ";
  static constexpr std::string_view kNoPrivateFolder = "임시 폴더를 만들지 못했습니다";

  static constexpr double kFirstCheckDelay = 60;
  static constexpr double kCheckInterval = 3600;
  static constexpr double kInstallTickInterval = 30;
  static constexpr double kIdleSecondsBeforeInstall = 120;
  static constexpr double kExitDelay = 0.3;
  static constexpr double kManifestTimeout = 20;
  static constexpr double kArchiveTimeout = 900;
  static constexpr size_t kMaxManifestBytes = 16 * 1024;

  // What the updater works with. Everything referenced must outlive the updater and any
  // download it started (the pool finishes its work before it is destroyed).
  struct Environment {
    platform::MainQueue& main;
    platform::ThreadPool& pool;
    platform::HttpClient& http;
    platform::DefaultsStore& defaults;
    platform::SystemLog& log;
    platform::NotificationCenter& notifications;
    // The running bundle directory and its facts.
    std::filesystem::path bundleDirectory{};
    UpdateBundleInfo info{};
    // The team and key an update must be signed with; empty in a development build.
    SigningIdentity identity = builtInSigningIdentity();
    // Where downloads, work folders and the lock go; privateTemporaryDirectory() (created at
    // first use) when empty.
    std::filesystem::path temporaryDirectory{};
    // Seconds since 1970, for "update.lastChecked"; the system clock when empty.
    std::function<double()> wallClock{};
    // Ends the process 0.3 s after a successful swap; std::exit(0) when empty.
    std::function<void()> exitProcess{};
    // The swap's file operations; the system's when null.
    SwapFileSystem* fileSystem = nullptr;
  };

  // Cheap and without side effects: nothing is scheduled, read or written until start() or a
  // check.
  explicit Updater(Environment environment);
  ~Updater() override;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Called once by the program entry: finishes a swap that a killed process left behind, then
  // schedules the three timers. Does nothing without a manifest address or when already started.
  void start();
  // For a process on its way out: cancels the timers and starts no further check or swap. A check
  // waiting for another session's lock gives up at once (a download in flight ends when the HTTP
  // client's transfers are cancelled); what it reports to the main queue changes nothing.
  void stop();

  // Checks the manifest now. The About window's "check now" passes manual = true, the timers
  // false. Does nothing without a manifest address or while a check runs. Without a trusted
  // signing identity, or for an install the user cannot change, it says so in statusText and
  // downloads nothing. With an update staged,
  // a manual check installs it at once and an automatic one does nothing. Otherwise the download
  // runs in the background and its outcome lands in statusText (and the changed notification).
  // report, when given, is called once on the main queue with the final statusText of the check
  // this call started; it is not called when the call started no download.
  using CheckReport = std::function<void(const std::string& status)>;
  void check(bool manual, CheckReport report);
  void check(bool manual) override { check(manual, {}); }

  // Read by the About window (main queue).
  std::string statusText() const override { return statusText_; }
  bool checking() const override { return checking_; }
  // The time of the last finished check ("update.lastChecked"); none before the first.
  std::optional<platform::Date> lastChecked() const override;
  bool isEnabled() const override { return info_.manifestURL.has_value(); }
  // "개발 빌드" without a manifest address, "베타" when it contains "/beta/", else "정식".
  std::string channel() const override;
  std::optional<std::string> releaseNotes() const override { return info_.releaseNotes; }
  const std::optional<std::string>& manifestURL() const { return info_.manifestURL; }
  // The manifest of the update waiting to be installed; none when nothing is staged.
  std::optional<UpdateManifest> stagedManifest() const;

  // UpdateHooks, called by the input controller on the main queue (the versions also serve the
  // About window).
  void setLastKeyAt(double mainQueueNow) override { lastKeyAt_ = mainQueueNow; }
  std::optional<std::string> takeJustUpdated() override;
  std::string currentVersion() const override { return info_.currentVersion; }
  int64_t currentBuild() const override { return info_.currentBuild; }

 private:
  using DownloadResult = std::variant<UpdateError, std::monostate, StagedUpdate>;
  void setStatus(std::string text);
  void automaticCheck();
  void installWhenIdle();
  void finishCheck(DownloadResult result, bool manual);
  void swap(const StagedUpdate& staged);
  void recoverInterruptedSwap();
  std::optional<std::string> installProblem() const;
  SwapFileSystem& fileSystem();
  bool updateAuto() const;

  Environment env_;
  SwapFileSystem systemFileSystem_;
  const UpdateBundleInfo& info_;
  std::string statusText_{kNotCheckedYet};
  bool checking_ = false;
  bool exiting_ = false;
  std::optional<StagedUpdate> staged_;
  std::vector<platform::WorkItem> timers_;
  double lastKeyAt_;
  CheckReport pendingReport_;
  // Results of background downloads reach this updater only while it lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Shared with the background checks; stop() and the destructor set it.
  std::shared_ptr<UpdateCancellation> cancellation_;
};

}  // namespace sorim
