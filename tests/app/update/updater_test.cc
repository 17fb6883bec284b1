/*
 * Tests the updater from manifest to swapped bundle, together with the manifest parser, archive
 * extractor, bundle signatures and private folder it relies on. The UpdaterTest fixture builds an
 * installed build 1, signs and packs a release, publishes it through an in-memory client and pumps
 * a hand-driven main queue until the check's result arrives from the pool. Time moves only when a
 * test advances the queue or the wall clock, and exits are counted instead of taken. Tests needing
 * real processes, locks, full disks or TLS use child processes, flock, a tiny tmpfs and a loopback
 * server.
 */
#include "app/update/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "app/update/archive_extractor.h"
#include "app/update/bundle_signature.h"
#include "app/settings.h"
#include "app/update/sha256.h"
#include "app/update/update_manifest.h"
#include "tests/app/update/update_test_support.h"

namespace sorim {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::ArchiveFormat;

// These addresses are just keys into the fake client's table; the tests using them open no
// connection.
constexpr const char* kManifestUrl = "https://updates.example/sorim/manifest.json";
constexpr const char* kArchiveUrl = "https://updates.example/sorim/Sorim-2.zip";
// Signing and the trusted identity share this team, so a refusal over the team needs a test to
// sign with another one.
constexpr const char* kTeam = "TESTTEAM";
// Builds nesting of a chosen depth, such as 300000 opening tags followed by as many closing ones.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Depends on what publish() and release() use by default, version 2.0 and build 2; it also states
// the two idle minutes the install waits for.
constexpr const char* kStagedStatus =
    "새 버전 2.0 (빌드 2)을 받았습니다. 2분 동안 입력이 없으면 설치합니다";

// ---- Manifest and bundle facts ----

TEST(UpdateManifestTest, ParsesOnlyWellTypedObjects) {
  // Encoding and parsing must agree on each field, Korean notes included, since the other tests
  // publish their manifests through encodeManifest.
  const UpdateManifest full{"1.2.0", 12, "https://x.example/a.zip", "AB12", "고친 점"};
  EXPECT_EQ(parseManifest(encodeManifest(full)), full);
  // Each row pairs a text with the build expected from it, or nothing if it must be refused. Types
  // are checked here, not sense: a negative build, the address "u" and an empty digest parse. 3.5
  // and 18446744073709551615, which is 2^64 - 1 and too large for int64_t, are refused; unknown
  // keys and null notes are ignored.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {R"({"version":"1","build":3,"url":"https://a/b","sha256":"00"})", 3},
      {R"({"version":"1","build":3,"url":"https://a/b","sha256":"00","notes":null,"x":1})", 3},
      {R"({"version":"1","build":-2,"url":"u","sha256":""})", -2},
      {R"({"version":"1","build":"3","url":"https://a/b","sha256":"00"})", std::nullopt},
      {R"({"version":"1","build":3.5,"url":"https://a/b","sha256":"00"})", std::nullopt},
      {R"({"version":"1","build":18446744073709551615,"url":"u","sha256":""})", std::nullopt},
      {R"({"version":"1","url":"https://a/b","sha256":"00"})", std::nullopt},
      {R"({"version":1,"build":3,"url":"https://a/b","sha256":"00"})", std::nullopt},
      {R"({"version":"1","build":3,"url":"https://a/b","sha256":"00","notes":7})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"<html>404</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [json, build] : cases) {
    SCOPED_TRACE(json);
    const auto manifest = parseManifest(json);
    EXPECT_EQ(manifest.has_value(), build.has_value());
    // Both must be present before either is dereferenced; a mismatch has already been reported by
    // the line above.
    if (manifest && build) {
      EXPECT_EQ(manifest->build, *build);
    }
  }
}

TEST(UpdateBundleInfoTest, ReadsTheInfoPlistWithItsFallbacks) {
  testing::TemporaryFolder folder;
  struct Row {
    std::string plistBody;
    std::optional<std::string> manifestURL;
    std::string version;
    int64_t build;
    std::string channel;
  };
  // A version that is missing reads as "?", and a build that is missing or no whole number reads
  // as 0: "+14" gives 14, "1.2" gives 0. Integer elements count as missing, because the values
  // must be strings. Without a usable address the channel is the development build; a "beta"
  // folder in the address makes it the beta one.
  const std::vector<Row> rows = {
      {"<key>SorimUpdateURL</key><string>https://u.example/beta/m.json</string>"
       "<key>CFBundleShortVersionString</key><string>1.4</string>"
       "<key>CFBundleVersion</key><string>+14</string>",
       "https://u.example/beta/m.json", "1.4", 14, "베타"},
      {"<key>SorimUpdateURL</key><string>https://u.example/m.json</string>"
       "<key>CFBundleVersion</key><string>-3</string>",
       "https://u.example/m.json", "?", -3, "정식"},
      {"<key>SorimUpdateURL</key><string></string><key>CFBundleVersion</key><string>1.2</string>",
       std::nullopt, "?", 0, "개발 빌드"},
      {"<key>SorimUpdateURL</key><string>not a url</string>", std::nullopt, "?", 0, "개발 빌드"},
      {"<key>SorimUpdateURL</key><integer>5</integer><key>CFBundleVersion</key><integer>5</integer>",
       std::nullopt, "?", 0, "개발 빌드"},
      {"", std::nullopt, "?", 0, "개발 빌드"},
  };
  platform::ManualMainQueue queue;
  platform::ThreadPool pool(1);
  testing::FakeHttpClient http;
  platform::MemoryDefaultsStore defaults;
  platform::CapturingLog log;
  platform::NotificationCenter notifications;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.plistBody);
    // Each row overwrites the same Info.plist, so the bundle has to be loaded afresh in the loop.
    testing::writeFile(folder.path() / "Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + row.plistBody +
                           "</dict></plist>");
    const auto info = UpdateBundleInfo::read(platform::Bundle::load(folder.path()));
    EXPECT_EQ(info.manifestURL, row.manifestURL);
    EXPECT_EQ(info.currentVersion, row.version);
    EXPECT_EQ(info.currentBuild, row.build);
    // The updater is neither started nor asked to check, so the rows can share one queue, pool and
    // client.
    Updater updater({.main = queue, .pool = pool, .http = http, .defaults = defaults, .log = log,
                     .notifications = notifications, .info = info});
    EXPECT_EQ(updater.channel(), row.channel);
    EXPECT_EQ(updater.isEnabled(), row.manifestURL.has_value());
  }
}

// ---- The updater against releases served from memory ----

// The swap's file operations, counted. From step stopAt on nothing happens any more, as when the
// process is killed before that step; a removal at step stopAt is killed half way (one file of
// the tree is gone). Only step failAt fails, with the rest going on. Between the temporary folder
// and the rest, renames may cross file systems.
class StepFileSystem : public SwapFileSystem {
 public:
  // Counts renames, exchanges, copies, removals and syncs alike, one for each call, so a step
  // number names a point in the swap whatever operation stands there.
  int steps = 0;
  int stopAt = 0;  // 0: never
  int failAt = 0;  // 0: never
  std::optional<fs::path> otherFileSystem;

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // True when exactly one of the two paths is under the other file system. The error is the one
    // a real rename across a mount gives, and it goes through step(), so the refused rename also
    // counts as a step.
    if (otherFileSystem &&
        from.string().starts_with(otherFileSystem->string()) !=
            to.string().starts_with(otherFileSystem->string()))
      return step([] { return std::make_error_code(std::errc::cross_device_link); });
    return step([&] { return SwapFileSystem::rename(from, to); });
  }
  std::error_code exchange(const fs::path& a, const fs::path& b) override {
    return step([&] { return SwapFileSystem::exchange(a, b); });
  }
  std::error_code copyTree(const fs::path& from, const fs::path& to) override {
    return step([&] { return SwapFileSystem::copyTree(from, to); });
  }
  std::error_code removeTree(const fs::path& path) override {
    // step() hasn't counted this removal yet, hence steps + 1. With stopAt 4 and three steps done,
    // one file is deleted here, then step() refuses the rest, leaving a half-removed tree.
    if (stopAt && steps + 1 == stopAt && fs::is_directory(fs::symlink_status(path))) {
      for (const auto& item : fs::recursive_directory_iterator(path))
        if (item.is_regular_file()) {
          fs::remove(item.path());
          // Leaves at once, so exactly one file goes and the iterator isn't used on a tree that
          // has changed under it.
          break;
        }
    }
    return step([&] { return SwapFileSystem::removeTree(path); });
  }
  std::error_code syncTree(const fs::path& path) override {
    return step([&] { return SwapFileSystem::syncTree(path); });
  }

 private:
  template <typename Operation>
  std::error_code step(const Operation& operation) {
    ++steps;
    // Counting starts at 1, so a failAt of 0 matches no step. With 3, stopAt lets steps 1 and 2
    // run and refuses 3 and everything after it, while failAt refuses 3 and lets 4 run.
    if ((stopAt && steps >= stopAt) || steps == failAt)
      return std::make_error_code(std::errc::io_error);
    return operation();
  }
};

// A test usually publishes a release, makes an updater, starts a check, calls awaitCheck and then
// looks at the status text, the folders and the counters. The file system wrapper, stores and log
// belong to the fixture, so they carry over when a test replaces the updater to act out a restart.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    installed_ = root_ / "install" / "Sorim.app";
    // The installed bundle carries no signature of its own; what the updater trusts is the
    // identity handed to it in makeUpdater.
    testing::makeBundle(installed_, std::string(kBundleIdentifier), "1.0", "1", "old");
    temporary_ = root_ / "tmp";
    fs::create_directories(temporary_);
    key_ = generateSigningKey();
    notifications_.addObserver(std::string(Updater::kChanged), observerOwner_,
                               [this] {
                                 ++changes_;
                                 // The status is read inside the notification, so passing states
                                 // such as "checking" are caught too. observed_ is a plain pointer
                                 // and must name a living updater whenever a change can be
                                 // announced.
                                 if (observed_) statuses_.push_back(observed_->statusText());
                               });
  }

  SigningIdentity trusted() const { return {kTeam, key_.publicKey}; }

  std::unique_ptr<Updater> makeUpdater(std::optional<std::string> manifestURL = kManifestUrl,
                                       std::optional<SigningIdentity> identity = std::nullopt,
                                       platform::ThreadPool* pool = nullptr) {
    // The running build is stated here and not read from disk, so an updater can act as a session
    // still on build 1 after the folder holds a newer one.
    UpdateBundleInfo info;
    info.manifestURL = std::move(manifestURL);
    info.currentVersion = "1.0";
    info.currentBuild = 1;
    // Leaving identity out gives the trusted one, while an empty SigningIdentity{} is passed on as
    // it is and stands for a build without an identity. The clock is read through a lambda, so
    // changing wallClock_ also affects an updater already made.
    return std::make_unique<Updater>(Updater::Environment{
        .main = queue_,
        .pool = pool ? *pool : pool_,
        .http = http_,
        .defaults = defaults_,
        .log = log_,
        .notifications = notifications_,
        .bundleDirectory = installed_,
        .info = info,
        .identity = identity.value_or(trusted()),
        .temporaryDirectory = temporary_,
        .wallClock = [this] { return wallClock_; },
        .exitProcess = [this] { ++exits_; },
        .fileSystem = &files_});
  }

  fs::path previous() const { return installed_.parent_path() / ".Sorim.app.previous"; }
  fs::path incoming() const { return installed_.parent_path() / ".Sorim.app.new"; }
  // Every file and link of a tree by relative path, with its contents or target.
  static std::map<std::string, std::string> treeOf(const fs::path& dir) {
    // Empty folders and file modes leave no trace here, so two equal trees have the same files,
    // contents and link targets.
    std::map<std::string, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
      const std::string path = item.path().lexically_relative(dir).generic_string();
      // The link test comes first because is_regular_file follows links and would record the
      // target's contents instead.
      if (item.is_symlink()) tree[path] = "-> " + fs::read_symlink(item.path()).string();
      else if (item.is_regular_file()) tree[path] = testing::readFile(item.path());
    }
    return tree;
  }
  std::vector<std::string> besideInstall() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(installed_.parent_path()))
      names.push_back(item.path().filename().string());
    // Directory order is unspecified. Once sorted, the names starting with a dot come before
    // "Sorim.app", which is the order the expectations list them in.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A release bundle signed as given, in its own folder.
  // A release of build 2 with its bundle changed before signing.
  fs::path releaseChanged(const std::function<void(const fs::path& app)>& change) {
    // Repeats the defaults of release() to reach its last parameter. The seal covers the change,
    // so such a bundle verifies and must be refused, if at all, for another reason.
    return release("2", std::string(kBundleIdentifier), "", kTeam, std::string(kBundleIdentifier),
                   change);
  }

  fs::path release(const std::string& build = "2",
                   const std::string& identifier = std::string(kBundleIdentifier),
                   const std::string& secretKey = "", const std::string& team = kTeam,
                   const std::string& sealIdentifier = std::string(kBundleIdentifier),
                   const std::function<void(const fs::path& app)>& change = {}) {
    // Each call gets a numbered folder of its own, so one test can hold several releases at once.
    const fs::path dir = root_ / ("release-" + std::to_string(++releases_)) / "Sorim.app";
    testing::makeBundle(dir, identifier, "2.0", build, "new");
    // Gives each release a link, so that packing, sealing, extracting and swapping are tested on
    // links as well as files.
    fs::create_symlink("Resources/ko_extra.txt", dir / "words");
    if (change) change(dir);
    // signBundle returns a problem or nothing, so false means it was signed. The identifier in the
    // seal is passed separately from the one in Info.plist, and a test can make the two disagree.
    EXPECT_FALSE(signBundle(dir, secretKey.empty() ? key_.secretKey : secretKey, sealIdentifier, team));
    return dir;
  }

  static std::string archiveOf(const fs::path& app, ArchiveFormat format = ArchiveFormat::zip) {
    return testing::writeArchive(format, testing::entriesOf(app, "Sorim.app"));
  }

  void publish(const std::string& archive, std::optional<std::string> sha256 = std::nullopt,
               const std::string& url = kArchiveUrl, int64_t build = 2) {
    // The digest is the archive's real one unless another is given. The version is 2.0 and the
    // build is the caller's, whatever the bundle itself says, so a mismatch can be made on either
    // side.
    const UpdateManifest manifest{"2.0", build, url, sha256.value_or(sha256Hex(archive)), "고침"};
    http_.serve(kManifestUrl, encodeManifest(manifest));
    http_.serve(url, archive);
  }

  // Runs the main queue until the running check has finished.
  void awaitCheck(const Updater& updater) {
    // The result comes back through the main queue, so it must be pumped for checking() to turn
    // false. The 20 seconds are real time; the assertion leaves this helper alone and the test
    // goes on.
    while (updater.checking())
      ASSERT_TRUE(queue_.waitForWork(std::chrono::seconds(20))) << "the check never finished";
  }

  std::string status(const Updater& updater) const { return updater.statusText(); }
  bool oldBundleInPlace() const { return testing::readFile(installed_ / "sorim") == "old"; }

  testing::TemporaryFolder folder_;
  fs::path root_, installed_, temporary_;
  SigningKeyPair key_;
  int releases_ = 0;
  platform::ManualMainQueue queue_;
  // One worker, so the work handed to it runs one piece at a time.
  platform::ThreadPool pool_{1};
  testing::FakeHttpClient http_;
  platform::MemoryDefaultsStore defaults_;
  platform::CapturingLog log_;
  platform::NotificationCenter notifications_;
  std::shared_ptr<int> observerOwner_ = std::make_shared<int>(0);
  int changes_ = 0;
  const Updater* observed_ = nullptr;  // its status is recorded at every change
  std::vector<std::string> statuses_;
  // Seconds apart from the queue's time: advancing the queue doesn't move it, so tests that
  // compare check times change it by hand.
  double wallClock_ = 1'800'000'000;
  int exits_ = 0;
  StepFileSystem files_;
};

TEST_F(UpdaterTest, DevelopmentBuildSchedulesAndChecksNothing) {
  auto updater = makeUpdater(std::nullopt);
  updater->start();
  // Without a manifest address start() sets no timer at all, so there is nothing to ignore later.
  EXPECT_EQ(queue_.pendingCount(), 0u);
  bool reported = false;
  updater->check(true, [&](const std::string&) { reported = true; });
  // Two hours cover both the check after a minute and the hourly one, had they been set.
  queue_.advance(7200);
  EXPECT_TRUE(http_.requests().empty());
  // A check that doesn't begin doesn't call back either, so callers can't rely on the callback to
  // learn that it was turned down.
  EXPECT_FALSE(reported);
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(updater->statusText(), "아직 확인하지 않았습니다");
  EXPECT_EQ(updater->channel(), "개발 빌드");
}

TEST_F(UpdaterTest, TimersCheckAfterAMinuteAndThenHourly) {
  // The offered build equals the running one, so the check ends at the manifest and the archive's
  // address is never asked.
  http_.serve(kManifestUrl, R"({"version":"1.0","build":1,"url":"https://a.example/x","sha256":""})");
  auto updater = makeUpdater();
  observed_ = updater.get();
  updater->start();
  // Starting again must add nothing: the three pending items are the check after a minute, the
  // hourly check and the 30-second install tick.
  updater->start();
  EXPECT_EQ(queue_.pendingCount(), 3u);
  EXPECT_FALSE(updater->lastChecked());

  // Stops one second short of the minute, then crosses it, to pin the delay from both sides.
  queue_.advance(59);
  EXPECT_EQ(http_.requestCount(kManifestUrl), 0u);
  queue_.advance(1);
  awaitCheck(*updater);
  // One change on starting and one on finishing, each with its status already in place when
  // observers are told.
  EXPECT_EQ(statuses_, (std::vector<std::string>{"확인하는 중…", "최신 버전입니다"}));
  EXPECT_EQ(updater->lastChecked(), platform::Date{wallClock_});
  const auto request = http_.requests().at(0);
  EXPECT_EQ(request.timeoutSeconds, 20);
  // Asks caches on the way to fetch the manifest anew; an old copy would hide a release.
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(http_.requestCount(kArchiveUrl), 0u);

  wallClock_ += 3600;
  // 60 seconds have passed, so this reaches 3599 and the next second 3600. An hour counted from
  // the first check would end at 3660.
  queue_.advance(3539);  // the hourly timer counts from start(): it fires at 3600
  EXPECT_EQ(http_.requestCount(kManifestUrl), 1u);
  queue_.advance(1);
  awaitCheck(*updater);
  EXPECT_EQ(http_.requestCount(kManifestUrl), 2u);
  EXPECT_EQ(updater->lastChecked(), platform::Date{wallClock_});

  // The setting is looked up when a timer fires, so turning it off stops checks without a restart:
  // three more hourly timers ask nothing.
  defaults_.set(Settings::kUpdateAuto, false);
  queue_.advance(3600 * 3);
  EXPECT_EQ(http_.requestCount(kManifestUrl), 2u);
}

TEST_F(UpdaterTest, FailedCheckIsShownAndLogged) {
  auto updater = makeUpdater();
  std::vector<std::string> reports;
  // Nothing is published, so the fake client answers as if the server could not be reached.
  updater->check(false, [&](const std::string& s) { reports.push_back(s); });
  awaitCheck(*updater);
  // In Korean; the transport's English detail only in the log.
  EXPECT_EQ(updater->statusText(), "확인 실패: 연결할 수 없음");
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                 "Sorim 업데이트: 내려받기: Could not connect to server",
                                 "Sorim 업데이트: 연결할 수 없음"}));
  EXPECT_EQ(reports, std::vector<std::string>{"확인 실패: 연결할 수 없음"});
  // A failed check counts as a check: its time is kept as well.
  EXPECT_TRUE(updater->lastChecked());
}

TEST_F(UpdaterTest, ASecondCheckWhileOneRunsStartsNothing) {
  publish(archiveOf(release()));
  auto updater = makeUpdater();
  int reports = 0;
  updater->check(true, [&](const std::string&) { ++reports; });
  // The first check can't finish before the main queue runs, so this call surely meets it in
  // progress. Its callback is dropped, not queued, and one report arrives.
  updater->check(true, [&](const std::string&) { ++reports; });
  awaitCheck(*updater);
  EXPECT_EQ(http_.requestCount(kManifestUrl), 1u);
  EXPECT_EQ(reports, 1);
}

TEST_F(UpdaterTest, InstallsAStagedUpdateOnlyAfterTwoIdleMinutesWithAutoOn) {
  publish(archiveOf(release()));
  auto updater = makeUpdater();
  updater->start();
  // An automatic check downloads and verifies, then leaves the bundle staged; the install is left
  // to the idle tick.
  updater->check(false);
  awaitCheck(*updater);
  ASSERT_EQ(updater->statusText(), kStagedStatus);
  ASSERT_EQ(updater->stagedManifest()->version, "2.0");
  EXPECT_TRUE(oldBundleInPlace());

  // Keys keep coming: the 30-second ticks wait.
  for (int i = 0; i < 10; ++i) {
    updater->setLastKeyAt(queue_.now());
    // The last key is at most 100 seconds old at any tick in these ten rounds, short of the 120
    // needed. They end at second 1000, past the automatic check due at 60.
    queue_.advance(100);
  }
  EXPECT_TRUE(oldBundleInPlace());
  // An automatic check with an update staged does nothing.
  EXPECT_EQ(http_.requestCount(kManifestUrl), 1u);

  defaults_.set(Settings::kUpdateAuto, false);
  // Reaches 1590 with the last key at 900, long idle, so it is the setting alone that holds the
  // install back.
  queue_.advance(590);
  EXPECT_TRUE(oldBundleInPlace());
  defaults_.set(Settings::kUpdateAuto, true);
  updater->setLastKeyAt(queue_.now());  // a key at 1590
  // Reaches 1709. The latest tick, at 1680, saw a key 90 seconds old, and the next is due at 1710.
  queue_.advance(119);
  EXPECT_TRUE(oldBundleInPlace());
  queue_.advance(1);  // the tick at 1710: 120 s without a key
  EXPECT_EQ(testing::readFile(installed_ / "sorim"), "new");
  EXPECT_EQ(exits_, 0);
  // The exit comes 0.3 seconds after the swap, not with it; 0.29 and then 0.01 pin that delay.
  queue_.advance(0.29);
  EXPECT_EQ(exits_, 0);
  queue_.advance(0.01);
  EXPECT_EQ(exits_, 1);
  // The ticks and hourly checks of another hour must not ask for a second exit.
  queue_.advance(3600);
  EXPECT_EQ(exits_, 1);
}

TEST_F(UpdaterTest, ManualCheckInstallsAtOnceAndTheSwapKeepsThePreviousBundle) {
  // The manifest's digest in upper case matches the archive's lower-case one.
  const std::string archive = archiveOf(release(), ArchiveFormat::tarGz);
  std::string upper = sha256Hex(archive);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish(archive, upper);
  auto updater = makeUpdater();
  // A key pressed just now would hold back an automatic install; a manual check doesn't wait for
  // idle time.
  updater->setLastKeyAt(queue_.now());
  updater->check(true);
  awaitCheck(*updater);

  EXPECT_EQ(testing::readFile(installed_ / "sorim"), "new");
  EXPECT_EQ(fs::status(installed_ / "sorim").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // The link arrives as a link with its relative target, so it still points inside the bundle
  // after the move.
  EXPECT_EQ(fs::read_symlink(installed_ / "words"), "Resources/ko_extra.txt");
  EXPECT_EQ(testing::readFile(previous() / "sorim"), "old");
  EXPECT_EQ(besideInstall(), (std::vector<std::string>{".Sorim.app.previous", "Sorim.app"}));
  // Verifying the installed copy shows that the swap left contents, links and seal in agreement.
  // No value means no problem.
  EXPECT_FALSE(verifyBundle(installed_, trusted(), kBundleIdentifier));
  // Stored before the exit, because the next process has no other way here to learn what was
  // installed.
  EXPECT_EQ(defaults_.string(Settings::kUpdateJustUpdated), "2.0");
  EXPECT_EQ(log_.messages().back(), "Sorim 업데이트: 1 → 2");
  // Nothing of the download is left in the private folder but the lock.
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(temporary_)) left.push_back(item.path().filename());
  // The lock file stays on purpose: sessions lock this same file, and the next one finds it here.
  EXPECT_EQ(left, std::vector<std::string>{"update.lock"});
  EXPECT_FALSE(updater->stagedManifest());
  queue_.advance(0.3);
  EXPECT_EQ(exits_, 1);

  // The next start shows the version once.
  EXPECT_EQ(updater->takeJustUpdated(), "2.0");
  // Taking the version also clears it, so a second call finds nothing.
  EXPECT_EQ(updater->takeJustUpdated(), std::nullopt);
}

TEST_F(UpdaterTest, ManualCheckWithAnUpdateStagedInstallsItWithoutDownloading) {
  publish(archiveOf(release()));
  auto updater = makeUpdater();
  updater->check(false);
  awaitCheck(*updater);
  ASSERT_TRUE(updater->stagedManifest());
  // With the key this recent, no idle tick would install; what follows is the manual check's
  // doing.
  updater->setLastKeyAt(queue_.now());
  updater->check(true);
  // No awaitCheck in between: a staged update is swapped inside the check() call itself, so its
  // effect is visible on return.
  EXPECT_EQ(testing::readFile(installed_ / "sorim"), "new");
  EXPECT_EQ(http_.requestCount(kManifestUrl), 1u);
}

TEST_F(UpdaterTest, SwapAcrossFileSystemsCopiesAndPutsTheNewBundleInPlace) {
  publish(archiveOf(release()));
  // Marks the private folder as another mount, so moving the staged bundle beside the install is
  // refused and the swap has to copy it there.
  files_.otherFileSystem = temporary_;
  auto updater = makeUpdater();
  updater->check(true);
  awaitCheck(*updater);
  EXPECT_EQ(testing::readFile(installed_ / "sorim"), "new");
  EXPECT_FALSE(verifyBundle(installed_, trusted(), kBundleIdentifier));
  EXPECT_EQ(testing::readFile(previous() / "sorim"), "old");
  // The copy made beside the install must have become the install; the expected names leave no
  // room for a leftover.
  EXPECT_EQ(besideInstall(), (std::vector<std::string>{".Sorim.app.previous", "Sorim.app"}));
  EXPECT_EQ(defaults_.string(Settings::kUpdateJustUpdated), "2.0");
}

// The swap stopped (as by a kill or a logout) or failing at each of its steps in turn: the
// install path always holds a whole bundle, the next start clears what was left beside it, and
// after an exchange the old bundle is kept as the previous one.
TEST_F(UpdaterTest, ASwapStoppedOrFailingAtAnyStepLeavesARunnableInstall) {
  for (const bool stop : {true, false}) {
    // The number of steps isn't written down here: the loop ends at the first number the swap
    // doesn't reach, so a change to the swap is covered without touching the test.
    for (int step = 1;; ++step) {
      SCOPED_TRACE((stop ? "stopped before step " : "failing at step ") + std::to_string(step));
      // Each round starts from a fresh install and backup, so the damage of one can't hide or
      // cause a failure in the next.
      fs::remove_all(installed_.parent_path());
      testing::makeBundle(installed_, std::string(kBundleIdentifier), "1.0", "1", "old");
      const auto oldTree = treeOf(installed_);
      // An old backup is replaced by this swap's.
      testing::makeBundle(previous(), std::string(kBundleIdentifier), "0.9", "0", "older");
      const auto olderTree = treeOf(previous());
      // Clears the counters and switches of the round before, as the object is shared through the
      // fixture.
      files_ = StepFileSystem();
      files_.otherFileSystem = temporary_;
      publish(archiveOf(release()));
      auto updater = makeUpdater();
      updater->check(false);
      awaitCheck(*updater);
      ASSERT_TRUE(updater->stagedManifest());

      // Staging may have used the file system too; counting from here makes step 1 the manual
      // install's first operation.
      files_.steps = 0;
      (stop ? files_.stopAt : files_.failAt) = step;
      // An exit scheduled by the previous round is let through first, so the difference taken
      // below belongs to this round.
      queue_.advance(1);  // exits left from the round before
      const int exitsBefore = exits_;
      updater->check(true);
      // The program's marker decides which side of the exchange the round ended on; the
      // expectations below follow from it.
      const bool swapped = testing::readFile(installed_ / "sorim") == "new";
      if (!stop) {
        // A failed step before the exchange is shown and leaves the old bundle; one after it
        // only costs the backup's place, which the next start puts right.
        EXPECT_EQ(updater->statusText().starts_with("설치 실패: "), !swapped);
        // Longer than the 0.3-second delay, so an exit that was scheduled has happened. A stopped
        // round isn't asked about exits, since it stands for a process already gone.
        queue_.advance(1);
        EXPECT_EQ(exits_ - exitsBefore, swapped ? 1 : 0);
      }
      const bool reachedStep = files_.steps >= step;
      // Drops the updater with whatever it remembers; the next one has just the disk and the
      // stored defaults to go by.
      updater.reset();

      // The next start, with nothing stopping it.
      files_.stopAt = files_.failAt = 0;
      auto next = makeUpdater();
      // start() does the clearing up, before any timer fires and without a check.
      next->start();
      EXPECT_EQ(testing::readFile(installed_ / "sorim"), swapped ? "new" : "old");
      EXPECT_EQ(fs::status(installed_ / "sorim").permissions() & fs::perms::owner_exec,
                fs::perms::owner_exec);
      if (swapped) {
        EXPECT_FALSE(verifyBundle(installed_, trusted(), kBundleIdentifier));
      }
      // The backup is whole: the bundle that ran before the swap, or the one before it.
      EXPECT_EQ(treeOf(previous()), swapped ? oldTree : olderTree);
      EXPECT_EQ(besideInstall(), (std::vector<std::string>{".Sorim.app.previous", "Sorim.app"}));
      if (!reachedStep) break;  // the swap ran to its end before this step
    }
  }
}

// The staged bundle waits where the user can change it: at the swap, an older signed build put in
// its place is refused, and the failure is shown.
TEST_F(UpdaterTest, TheSwapRefusesAStagedBundleReplacedByAnOlderSignedOne) {
  publish(archiveOf(release()));
  auto updater = makeUpdater();
  observed_ = updater.get();
  updater->check(false);
  awaitCheck(*updater);
  ASSERT_EQ(updater->statusText(), kStagedStatus);
  // The staged bundle lies in a folder named after the manifest's build, here 2, inside the
  // private folder.
  const fs::path staged = temporary_ / "Sorim-update-2" / "Sorim.app";
  fs::remove_all(staged);
  // Links must be copied as links, or the copy would no longer match its seal and be refused for
  // the wrong reason.
  fs::copy(release("1"), staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The older bundle is validly signed by the trusted key, so a signature check alone would let it
  // in. It is build 1 against the manifest's 2 that the swap has to notice.
  ASSERT_FALSE(verifyBundle(staged, trusted(), kBundleIdentifier));

  updater->check(true);
  EXPECT_TRUE(oldBundleInPlace());
  EXPECT_EQ(updater->statusText(), "설치 실패: 번들 정보가 manifest와 다릅니다");
  EXPECT_EQ(statuses_.back(), updater->statusText());  // the About window hears of it
  EXPECT_EQ(log_.messages().back(), "Sorim 업데이트: 교체 실패 번들 정보가 manifest와 다릅니다");
  EXPECT_EQ(besideInstall(), std::vector<std::string>{"Sorim.app"});
  queue_.advance(10);
  EXPECT_EQ(exits_, 0);
}

// Modes come from the seal, not the archive: executables packed 0644 (the program and the engine
// tool beside it) run, a data file packed 0755 does not, and a folder packed 0555 does not stop
// the next update from replacing the backup.
TEST_F(UpdaterTest, ModesAreSealedSoThatTheInstallRunsAndTheNextUpdateWorks) {
  // The bundle is signed with the right modes on disk; the entries are changed afterwards, so
  // archive and seal disagree about modes alone.
  auto entries = testing::entriesOf(releaseChanged([](const fs::path& app) {
    testing::writeFile(app / "sorim-engine", "engine");
    fs::permissions(app / "sorim-engine", fs::perms(0755));
  }), "Sorim.app");
  for (auto& entry : entries) {
    if (entry.path == "Sorim.app/sorim" || entry.path == "Sorim.app/sorim-engine") entry.mode = 0644;
    if (entry.path == "Sorim.app/Resources/ko_extra.txt") entry.mode = 0755;
    // Files in a folder without write permission can't be deleted by an ordinary user, so a later
    // removal of this bundle would fail if the mode were kept.
    if (entry.path == "Sorim.app/Resources") entry.mode = 0555;
  }
  publish(testing::writeArchive(ArchiveFormat::zip, entries));
  auto updater = makeUpdater();
  updater->check(true);
  awaitCheck(*updater);
  ASSERT_EQ(testing::readFile(installed_ / "sorim"), "new");
  EXPECT_EQ(fs::status(installed_ / "sorim").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(installed_ / "sorim-engine").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(installed_ / "Resources").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(installed_ / "Resources" / "ko_extra.txt").permissions(), fs::perms(0644));
  EXPECT_FALSE(verifyBundle(installed_, trusted(), kBundleIdentifier));

  // Build 3 over it, from a session that still runs build 1.
  publish(archiveOf(release("3")), std::nullopt, kArchiveUrl, 3);
  // Replacing the backup means deleting build 1 and putting build 2 there.
  auto next = makeUpdater();
  next->check(true);
  awaitCheck(*next);
  // Both releases carry the marker "new", so the build number in Info.plist is what tells them
  // apart.
  EXPECT_EQ(testing::readFile(installed_ / "Info.plist").find("<string>3</string>") != std::string::npos, true);
  EXPECT_EQ(testing::readFile(previous() / "Info.plist").find("<string>2</string>") != std::string::npos, true);
}

// An install the user cannot change is the system's package manager's: nothing is downloaded,
// and the status says so.
TEST_F(UpdaterTest, AnInstallTheUserCannotChangeIsNeverDownloaded) {
  publish(archiveOf(release()));
  std::string expected;
  // Permission bits don't stop root, so the two kinds of user need different ways to make the
  // install unchangeable, and each has its own message.
  if (::geteuid() == 0) {
    // As root the install is made someone else's, as a system-wide one is for a user.
    ASSERT_EQ(::chown(installed_.c_str(), 12345, 12345), 0);
    expected = "이 컴퓨터의 패키지 관리자가 업데이트합니다";
  } else {
    // The swap works beside the bundle, so a parent folder that can't be written is enough,
    // although the bundle itself still could be.
    fs::permissions(installed_.parent_path(), fs::perms(0555));
    expected = "확인 실패: 설치 폴더에 쓸 수 없습니다";
  }
  auto updater = makeUpdater();
  updater->start();
  // The timers come first, then a manual check: neither route may reach the network.
  queue_.advance(3 * 3600);
  updater->check(true);
  EXPECT_EQ(updater->statusText(), expected);
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_TRUE(updater->lastChecked());
  EXPECT_TRUE(oldBundleInPlace());
  // Gives the permission back so that the temporary folder can be deleted; for root it changes
  // nothing that matters.
  fs::permissions(installed_.parent_path(), fs::perms(0755));
}

// Two sessions of one user (two processes) check and install the same update at once, twenty
// times over: they take turns, one installs it, the other finds it installed, neither reports an
// error, the backup holds the build before, and nothing of theirs is left in the private folder
// but the lock. Both with a private folder given and with the one they find themselves when the
// cache folder is unusable and there is no runtime folder (the shared temporary folder's).
TEST_F(UpdaterTest, TwoSessionsCheckingAndSwappingAtOnceTakeTurns) {
  const std::string archive = archiveOf(release());
  // The child processes can't see the fake client's table, so manifest and archive are passed to
  // them as files.
  const fs::path manifestFile = root_ / "manifest.json", archiveFile = root_ / "archive.zip";
  testing::writeFile(manifestFile, encodeManifest({"2.0", 2, kArchiveUrl, sha256Hex(archive), {}}));
  testing::writeFile(archiveFile, archive);
  const std::string publicKey = encodeBase64(key_.publicKey);
  // A folder can't be made beneath a regular file, so a cache path inside this one is unusable
  // even for root.
  const fs::path notAFolder = root_ / "cache-is-a-file", sharedTmp = root_ / "shared-tmp";
  testing::writeFile(notAFolder, "");
  fs::create_directories(sharedTmp);
  std::vector<std::string> fallbackEnvironment;
  // The three variables are taken out before new values are added, because a name listed twice
  // could be read either way. No runtime folder is put back.
  for (char** variable = environ; *variable; ++variable) {
    const std::string entry = *variable;
    if (!entry.starts_with("XDG_CACHE_HOME=") && !entry.starts_with("XDG_RUNTIME_DIR=") &&
        !entry.starts_with("TMPDIR="))
      fallbackEnvironment.push_back(entry);
  }
  fallbackEnvironment.push_back("XDG_CACHE_HOME=" + (notAFolder / "cache").string());
  fallbackEnvironment.push_back("TMPDIR=" + sharedTmp.string());
  const fs::path fallbackFolder = sharedTmp / ("sorim-update-" + std::to_string(::geteuid()));

  for (const bool fallback : {false, true}) {
    const fs::path privateFolder = fallback ? fallbackFolder : temporary_;
    std::vector<char*> environment;
    // These point into fallbackEnvironment, which must not change until the children have been
    // started.
    for (const auto& entry : fallbackEnvironment) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE((fallback ? "the folder they find, round " : "a folder given, round ") +
                   std::to_string(round));
      // Each round installs anew, with no backup left over, so both sessions meet the same
      // starting state.
      fs::remove_all(installed_.parent_path());
      testing::makeBundle(installed_, std::string(kBundleIdentifier), "1.0", "1", "old");
      std::vector<std::pair<pid_t, int>> sessions;  // process, its output
      for (int i = 0; i < 2; ++i) {
        int output[2];
        ASSERT_EQ(::pipe(output), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, and the read end is closed there because
        // only the parent reads.
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        // In the fallback rounds no private folder is named; the child gets the changed
        // environment below and must arrive at the folder by itself.
        const std::vector<std::string> arguments = {
            SORIM_UPDATE_RACE_CHILD, installed_.string(), fallback ? "" : temporary_.string(),
            manifestFile.string(),   archiveFile.string(), kTeam, publicKey};
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(),
                                fallback ? environment.data() : environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        // The parent's write end has just been closed; while it stayed open, reading would never
        // reach the end. Both children are started before either is read, so that they overlap.
        sessions.emplace_back(child, output[0]);
      }
      std::vector<std::string> statuses, logLines;
      for (const auto& [child, output] : sessions) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(output, buffer, sizeof buffer)) > 0;)
          text.append(buffer, static_cast<size_t>(n));
        ::close(output);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that crashed or returned an error fails here, whatever it managed to print.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::istringstream lines(text);
        std::string line;
        // The first line is the session's status and the remaining ones its log.
        if (std::getline(lines, line)) statuses.push_back(line);
        while (std::getline(lines, line)) logLines.push_back(line);
      }
      for (const auto& status : statuses) {
        // Either session may get the lock first, so both endings are allowed for each of them.
        EXPECT_TRUE(status == kStagedStatus || status == "최신 버전입니다") << status;
      }
      // Counted over both logs together: two would mean the update was swapped in twice, and the
      // second swap would have made the new build its own backup.
      EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "Sorim 업데이트: 1 → 2"), 1);
      for (const auto& line : logLines) {
        EXPECT_EQ(line.find("실패"), std::string::npos) << line;
      }
      EXPECT_EQ(testing::readFile(installed_ / "sorim"), "new");
      EXPECT_FALSE(verifyBundle(installed_, trusted(), kBundleIdentifier));
      EXPECT_EQ(testing::readFile(previous() / "sorim"), "old");
      EXPECT_EQ(besideInstall(), (std::vector<std::string>{".Sorim.app.previous", "Sorim.app"}));
      std::vector<std::string> left;
      for (const auto& item : fs::directory_iterator(privateFolder))
        left.push_back(item.path().filename());
      EXPECT_EQ(left, std::vector<std::string>{"update.lock"});
      if (fallback) {
        // The shared folder holds the one private folder and nothing beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(sharedTmp), fs::directory_iterator()), 1);
      }
    }
  }
}

// A check waiting for another session's lock (that session downloading slowly) gives up when the
// process stops: stopping the updater and finishing the pool's work return while the other
// session still holds the lock, and nothing is downloaded.
TEST_F(UpdaterTest, StopEndsAWaitForAnotherSessionsLock) {
  publish(archiveOf(release()));
  const int otherSession = ::open((temporary_ / "update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(otherSession, 0);
  // flock belongs to the open file, not to the process, so this separate open shuts out the
  // updater's own open of the same file even though both are in one process.
  ASSERT_EQ(::flock(otherSession, LOCK_EX), 0);
  // The other session lets go when the test is done, or after 20 s at the latest.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::atomic<bool> released{false};
  std::thread other([&] {
    std::unique_lock lock(mutex);
    // The time limit keeps a broken stop from hanging the test for good; the wait then ends, and
    // the flag below gives it away.
    done.wait_for(lock, std::chrono::seconds(20), [&] { return finished; });
    // Set before the descriptor is closed. If the check got on only because the lock was let go,
    // released is already true when the main thread looks.
    released = true;
    ::close(otherSession);
  });
  {
    // A pool of its own, since its destructor at the end of this block waits for the work; the
    // fixture's would not end until after the test.
    platform::ThreadPool pool(1);
    auto updater = makeUpdater(kManifestUrl, std::nullopt, &pool);
    updater->check(false);
    // Must end the wait for the lock whether the worker is already waiting or hasn't begun.
    updater->stop();
    updater.reset();
  }  // the pool finishes the check's work here
  EXPECT_FALSE(released.load());
  {
    std::lock_guard lock(mutex);
    // Changed under the mutex, so the other thread can't check the flag and then miss the wake-up.
    finished = true;
  }
  done.notify_all();
  other.join();
  // The lock comes before the manifest: not even that was asked for.
  EXPECT_EQ(http_.requestCount(kManifestUrl), 0u);
  EXPECT_TRUE(oldBundleInPlace());
}

// Every way an update can be wrong installs nothing, says why and leaves the running bundle as
// it was; refused archives write nothing at all.
TEST_F(UpdaterTest, TamperedUpdatesInstallNothing) {
  const fs::path outside = root_ / "outside";
  struct Row {
    std::string name;
    std::function<void()> prepare;  // publishes the release
    std::string status;
    // No value means the trusted identity; the one row that sets it uses an empty identity.
    std::optional<SigningIdentity> identity = std::nullopt;
  };
  auto zipOf = [&](const fs::path& app) { return archiveOf(app); };
  auto tarWith = [&](std::vector<ArchiveEntry> extra) {
    auto entries = testing::entriesOf(release(), "Sorim.app");
    // The extra entries go in after the top folder and before the bundle's contents, so accepting
    // them one at a time would already have written something.
    entries.insert(entries.begin() + 1, extra.begin(), extra.end());
    return testing::writeArchive(ArchiveFormat::tarGz, entries);
  };
  const std::string failed = "확인 실패: ";
  // Each prepare publishes what is wrong, and status is the exact text the user should see. Most
  // rows differ from a good release in a single point, so the reason names the check that caught
  // it.
  const std::vector<Row> rows = {
      {"checksum differs",
       [&] { publish(zipOf(release()), std::string(64, '0')); },
       failed + "체크섬이 다릅니다"},
      {"http archive address",
       [&] { publish(zipOf(release()), std::nullopt, "http://updates.example/sorim/Sorim-2.zip"); },
       failed + "잘못된 주소"},
      {"archive address without a scheme",
       [&] { publish(zipOf(release()), std::nullopt, "updates.example/Sorim-2.zip"); },
       failed + "잘못된 주소"},
      {"manifest is not JSON",
       [&] { http_.serve(kManifestUrl, "<html>Not Found</html>"); },
       failed + "manifest를 읽지 못했습니다"},
      {"wrong identifier", [&] { publish(zipOf(release("2", "dev.other.app"))); },
       failed + "번들 정보가 manifest와 다릅니다"},
      {"wrong build", [&] { publish(zipOf(release("3"))); },
       failed + "번들 정보가 manifest와 다릅니다"},
      {"signed by another key",
       [&] { publish(zipOf(release("2", std::string(kBundleIdentifier), generateSigningKey().secretKey))); },
       failed + "서명이 맞지 않습니다"},
      {"signed for another team",
       [&] { publish(zipOf(release("2", std::string(kBundleIdentifier), "", "OTHERTEAM"))); },
       failed + "서명이 맞지 않습니다"},
      {"signed for another identifier",
       [&] {
         // Info.plist is right here and the seal names another identifier, so checking Info.plist
         // alone would miss it.
         publish(zipOf(release("2", std::string(kBundleIdentifier), "", kTeam, "dev.other.app")));
       },
       failed + "서명이 맞지 않습니다"},
      {"file added after signing",
       [&] {
         const auto app = release();
         // The listed files still match their digests; the bundle is refused because of a file the
         // seal doesn't list.
         testing::writeFile(app / "Resources" / "extra.so", "payload");
         publish(zipOf(app));
       },
       failed + "서명이 맞지 않습니다"},
      {"file removed after signing",
       [&] {
         const auto app = release();
         fs::remove(app / "Resources" / "ko_extra.txt");
         publish(zipOf(app));
       },
       failed + "서명이 맞지 않습니다"},
      {"file changed after signing",
       [&] {
         const auto app = release();
         // Overwriting keeps the file's mode, so its contents are the one difference.
         testing::writeFile(app / "sorim", "evil");
         publish(zipOf(app));
       },
       failed + "서명이 맞지 않습니다"},
      {"link retargeted after signing",
       [&] {
         const auto app = release();
         fs::remove(app / "words");
         // The new target exists and lies inside the bundle, so the rule about links leading out
         // doesn't apply; the link no longer matches what was sealed.
         fs::create_symlink("Info.plist", app / "words");
         publish(zipOf(app));
       },
       failed + "서명이 맞지 않습니다"},
      {"no signature",
       [&] {
         const auto app = release();
         fs::remove_all(app / "_CodeSignature");
         publish(zipOf(app));
       },
       failed + "서명이 맞지 않습니다"},
      {"this build has no signing identity", [&] { publish(zipOf(release())); },
       failed + "지금 입력기의 서명을 읽지 못했습니다", SigningIdentity{}},
      {"path-escaping entry",
       [&] { publish(tarWith({{ArchiveEntry::Kind::file, "Sorim.app/../../../outside/x", "evil"}})); },
       failed + "압축을 풀지 못했습니다"},
      {"absolute entry",
       [&] { publish(tarWith({{ArchiveEntry::Kind::file, (outside / "x").string(), "evil"}})); },
       failed + "압축을 풀지 못했습니다"},
      {"link out of the work folder",
       [&] {
         // From the staged bundle's folder the target climbs past Sorim.app, Sorim-update-2 and
         // tmp to the test's root and its "outside" folder. The file entry would then be written
         // through the link.
         publish(tarWith({{ArchiveEntry::Kind::link, "Sorim.app/out", "", "../../../outside"},
                          {ArchiveEntry::Kind::file, "Sorim.app/out/x", "evil"}}));
       },
       failed + "압축을 풀지 못했습니다"},
      {"absolute link",
       [&] { publish(tarWith({{ArchiveEntry::Kind::link, "Sorim.app/out", "", outside.string()}})); },
       failed + "압축을 풀지 못했습니다"},
      {"device file",
       [&] { publish(tarWith({{ArchiveEntry::Kind::characterDevice, "Sorim.app/null"}})); },
       failed + "압축을 풀지 못했습니다"},
      {"no Sorim.app at the top",
       [&] {
         // Properly signed contents under another top folder name; the updater looks for Sorim.app
         // and doesn't take what it finds instead.
         publish(testing::writeArchive(ArchiveFormat::zip, testing::entriesOf(release(), "Other.app")));
       },
       failed + "압축을 풀지 못했습니다"},
      {"not an archive", [&] { publish("just some bytes"); }, failed + "압축을 풀지 못했습니다"},
      // What a manifest or a release server can do without the signing key.
      {"unsigned, with an Info.plist nested 300000 deep",
       [&] {
         // The change comes after signing, and the expected message is the signature's. A parser
         // working through this nesting first could exhaust the stack before the signature was
         // looked at.
         const auto app = release();
         testing::writeFile(app / "Info.plist", "<plist>" + repeated("<array>", 300000) +
                                                    repeated("</array>", 300000) + "</plist>");
         publish(zipOf(app));
       },
       failed + "서명이 맞지 않습니다"},
      {"a gigabyte of zeros beside the bundle",
       [&] { publish(tarWith({{ArchiveEntry::Kind::file, "zeros", std::string(65 << 20, '\0')}})); },
       failed + "압축을 풀지 못했습니다"},
      {"thousands of empty entries",
       [&] {
         std::vector<ArchiveEntry> empty;
         // The files are empty, so a limit on bytes would let them through; it is their number
         // that counts.
         for (int i = 0; i < 5000; ++i) {
           ArchiveEntry entry;
           entry.path = std::to_string(i);
           empty.push_back(std::move(entry));
         }
         publish(tarWith(empty));
       },
       failed + "압축을 풀지 못했습니다"},
      {"the archive's address answers 404",
       [&] {
         publish(zipOf(release()));
         // Replaces the archive's good answer. The reply arrives as a normal response, so the
         // updater must look at the status before it treats the saved body as an archive.
         http_.serve(kArchiveUrl, "<html>Not Found</html>", 404);
       },
       failed + "서버 오류 (HTTP 404)"},
      {"the manifest's address answers 500",
       [&] { http_.serve(kManifestUrl, "{}", 500); },
       failed + "서버 오류 (HTTP 500)"},
      {"a manifest over its cap",
       [&] {
         // The long notes make the manifest valid but larger than the response size the updater
         // asks for, and the client refuses it before parsing.
         http_.serve(kManifestUrl, encodeManifest({"2.0", 2, kArchiveUrl, "00", std::string(20000, 'x')}));
       },
       failed + "응답이 너무 큼"},
      // Signed, and still refused before or by the property-list reader.
      {"signed, with an Info.plist over 64 KB",
       [&] {
         publish(zipOf(releaseChanged([](const fs::path& app) {
           // The comment's 70000 characters exceed 64 KB, which is 65536 bytes, while the keys and
           // values are all correct.
           testing::writeFile(app / "Info.plist", testing::infoPlist(std::string(kBundleIdentifier), "2.0", "2",
                                                                     "<!--" + std::string(70000, 'x') + "-->"));
         })));
       },
       failed + "번들 정보가 manifest와 다릅니다"},
      {"signed, with an Info.plist nested 100 deep",
       [&] {
         publish(zipOf(releaseChanged([](const fs::path& app) {
           // The nesting adds 700 + 800 = 1500 bytes, far below the size limit, so it is the depth
           // that is refused.
           testing::writeFile(app / "Info.plist",
                              testing::infoPlist(std::string(kBundleIdentifier), "2.0", "2",
                                                 "<key>x</key>" + repeated("<array>", 100) +
                                                     repeated("</array>", 100)));
         })));
       },
       failed + "번들 정보가 manifest와 다릅니다"},
      {"version differs from the manifest",
       [&] {
         publish(zipOf(releaseChanged([](const fs::path& app) {
           // Identifier and build match; the version alone is off, 1.9 against the manifest's 2.0.
           testing::writeFile(app / "Info.plist",
                              testing::infoPlist(std::string(kBundleIdentifier), "1.9", "2"));
         })));
       },
       failed + "번들 정보가 manifest와 다릅니다"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Emptied for each row, so a file found here later was written by this row's archive.
    fs::remove_all(outside);
    fs::create_directories(outside);
    auto updater = makeUpdater(kManifestUrl, row.identity);
    const size_t logLines = log_.messages().size();
    // Drops the answers and requests of the row before, so the request checks below see this row
    // alone.
    http_.reset();
    row.prepare();
    // A manual check installs at once when everything passes, so a wrong release that got through
    // would show in the installed bundle.
    updater->check(true);
    awaitCheck(*updater);
    EXPECT_EQ(updater->statusText(), row.status);
    // The log carries the same reason without the "check failed" prefix, which substr removes by
    // its length in bytes.
    EXPECT_EQ(log_.messages().back(), "Sorim 업데이트: " + row.status.substr(failed.size()));
    // Several rows end with the same text, so the line must also be shown to be new.
    EXPECT_GT(log_.messages().size(), logLines);
    EXPECT_FALSE(updater->stagedManifest());
    EXPECT_TRUE(oldBundleInPlace());
    EXPECT_EQ(besideInstall(), std::vector<std::string>{"Sorim.app"});
    // Nothing of a failed download stays on disk.
    EXPECT_FALSE(fs::exists(temporary_ / "Sorim-update-2"));
    EXPECT_FALSE(fs::exists(temporary_ / "Sorim-update-2.download"));
    EXPECT_FALSE(defaults_.value(Settings::kUpdateJustUpdated));
    EXPECT_TRUE(fs::is_empty(outside));
    if (row.status == failed + "잘못된 주소" || row.status == failed + "manifest를 읽지 못했습니다") {
      EXPECT_EQ(http_.requests().back().url, kManifestUrl);  // the archive was never asked for
    }
    if (row.identity) {
      EXPECT_TRUE(http_.requests().empty());  // nothing that could not be verified is downloaded
    }
    queue_.advance(3600);
    // An hour of timers after the refusal leads to no exit.
    EXPECT_EQ(exits_, 0);
  }
}

// The archive's checks one by one: a refused entry anywhere means nothing is written.
TEST(ArchiveExtractorTest, RefusesEntriesThatCouldLeaveTheFolder) {
  using Kind = ArchiveEntry::Kind;
  struct Row {
    std::string name;
    std::vector<ArchiveEntry> entries;
    bool accepted;
  };
  // Several refused rows start with a good entry, so the empty folder checked later shows that the
  // whole archive is judged before anything is written. "A//f" and "A/f" are one path. "A/sub" has
  // no entry and must be made on the way. In "l/../..", l already leads back to A, so the steps up
  // leave the folder.
  const std::vector<Row> rows = {
      {"plain tree with links inside",
       {{Kind::folder, "./A", "", "", 0755},
        {Kind::file, "A/run", "#!", "", 06755},
        {Kind::link, "A/sub/up", "", "../run"},
        {Kind::link, "A/self", "", "."}},
       true},
      {"dot-dot inside a name is fine", {{Kind::file, "A/x..y", "1"}}, true},
      {"dot-dot component", {{Kind::file, "A/ok", "1"}, {Kind::file, "A/../x", "1"}}, false},
      {"absolute path", {{Kind::file, "A/ok", "1"}, {Kind::file, "/x", "1"}}, false},
      {"link leaving the folder", {{Kind::link, "A/l", "", "../../x"}}, false},
      {"absolute link", {{Kind::link, "A/l", "", "/etc"}}, false},
      {"path through a link", {{Kind::link, "A/l", "", "."}, {Kind::file, "A/l/x", "1"}}, false},
      {"link through a link", {{Kind::link, "A/l", "", "."}, {Kind::link, "A/m", "", "l/../.."}},
       false},
      {"path through a file", {{Kind::file, "A/f", "1"}, {Kind::file, "A/f/x", "1"}}, false},
      {"two entries for one path", {{Kind::file, "A/f", "1"}, {Kind::file, "A//f", "2"}}, false},
      {"hard link", {{Kind::file, "A/f", "1"}, {Kind::hardLink, "A/h", "", "A/f"}}, false},
      {"fifo", {{Kind::fifo, "A/p"}}, false},
      {"character device", {{Kind::characterDevice, "A/c"}}, false},
  };
  for (const auto& row : rows) {
    for (auto format : {ArchiveFormat::tarGz, ArchiveFormat::zip}) {
      const bool zip = format == ArchiveFormat::zip;
      // These rows run as tar.gz only.
      if (zip && (row.name == "fifo" || row.name == "character device" || row.name == "hard link"))
        continue;  // zip cannot hold these
      SCOPED_TRACE(row.name + (zip ? " (zip)" : " (tar.gz)"));
      testing::TemporaryFolder folder;
      const fs::path archive = folder.path() / "a";
      testing::writeFile(archive, testing::writeArchive(format, row.entries));
      const fs::path out = folder.path() / "out";
      fs::create_directories(out);
      const auto problem = extractArchive(archive, out);
      // extractArchive returns a problem or nothing; its reason is printed when the outcome is the
      // wrong one.
      EXPECT_EQ(!problem, row.accepted) << (problem ? problem->reason : "");
      if (!row.accepted) {
        EXPECT_TRUE(fs::is_empty(out));
      }
      if (row.accepted && row.name.starts_with("plain")) {
        // Reads through the link, which shows that "../run" resolves from A/sub to A/run.
        EXPECT_EQ(testing::readFile(out / "A" / "sub" / "up"), "#!");
        const auto perms = fs::status(out / "A" / "run").permissions();
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
        // The entry was packed as 06755: the execute bit survives, but set-user-id and
        // set-group-id are dropped.
        EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
      }
    }
  }
}

// Limits count every entry and every declared byte, also of entries beside the folder that is
// extracted, and modes come out sealed whatever the archive says.
TEST(ArchiveExtractorTest, KeepsToTheLimitsTheBundleFolderAndSealedModes) {
  using Kind = ArchiveEntry::Kind;
  std::vector<ArchiveEntry> manyEmpty{{Kind::folder, "B", "", "", 0755}};
  // With the folder that makes 51 entries against a limit of 20, and not one byte of data.
  for (int i = 0; i < 50; ++i) manyEmpty.push_back({Kind::file, "B/" + std::to_string(i), ""});
  // With onlyFolder set, just what is in B is written; the two limits still apply to the whole
  // archive.
  const ExtractLimits small{.maxBytes = 1000, .maxEntries = 20, .onlyFolder = "B"};
  struct Row {
    std::string name;
    std::vector<ArchiveEntry> entries;
    bool accepted;
  };
  // The first row has 4001 declared bytes against 1000. The accepted one has six entries and 2 + 1
  // + 1 + 900 = 904 bytes, so it stays within both limits even with the file beside B counted.
  const std::vector<Row> rows = {
      {"a bomb beside the folder",
       {{Kind::file, "B/x", "1"}, {Kind::file, "zeros", std::string(4000, '\0')}}, false},
      {"too many empty entries", manyEmpty, false},
      {"within the limits; what is beside the folder is not written",
       {{Kind::folder, "B", "", "", 0555},
        {Kind::folder, "B/ro", "", "", 0500},
        {Kind::file, "B/ro/run", "#!", "", 0700},
        {Kind::file, "B/private", "p", "", 0600},
        {Kind::file, "B/setid", "s", "", 06755},
        {Kind::file, "beside", std::string(900, 'x')}},
       true},
  };
  for (const auto& row : rows) {
    for (auto format : {ArchiveFormat::tarGz, ArchiveFormat::zip}) {
      SCOPED_TRACE(row.name + (format == ArchiveFormat::zip ? " (zip)" : " (tar.gz)"));
      testing::TemporaryFolder folder;
      const fs::path archive = folder.path() / "a";
      testing::writeFile(archive, testing::writeArchive(format, row.entries));
      const fs::path out = folder.path() / "out";
      fs::create_directories(out);
      const auto problem = extractArchive(archive, out, small);
      EXPECT_EQ(!problem, row.accepted) << (problem ? problem->reason : "");
      if (!row.accepted) {
        EXPECT_TRUE(fs::is_empty(out));
        continue;
      }
      EXPECT_FALSE(fs::exists(out / "beside"));
      // Takes the permission bits with set-user-id and set-group-id included, so a bit that
      // survived shows in the comparison.
      auto mode = [&](const char* path) {
        return static_cast<int>(fs::symlink_status(out / path).permissions() & fs::perms::mask);
      };
      // Folders come out as 0755 whether packed 0555 or 0500, and files as 0755 or 0644 by whether
      // they were executable: 0700 and 06755 become 0755, 0600 becomes 0644.
      EXPECT_EQ(mode("B"), 0755);
      EXPECT_EQ(mode("B/ro"), 0755);
      EXPECT_EQ(mode("B/ro/run"), 0755);
      EXPECT_EQ(mode("B/private"), 0644);
      EXPECT_EQ(mode("B/setid"), 0755);
    }
  }
}

// Runs work in a child process that has a 64-KB file system of its own mounted on folder, and
// returns what work returned; none where this machine gives no private mount namespace.
std::optional<std::string> withFullDisk(const fs::path& folder,
                                        const std::function<std::string()>& work,
                                        std::string* whyNot) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  // The child has a copy of the parent's memory and just this one thread. It leaves through _exit,
  // so no destructor runs there; one would delete the temporary folder the parent still uses.
  if (child == 0) {
    ::close(channel[0]);
    // A leading byte 1 marks "could not be set up" and tells the parent to skip the test, so a
    // result from work must not begin with it.
    const std::string noMount = "\x01";
    std::string result = noMount;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Without root, a user namespace of its own in which this user keeps its ids.
    auto writeTo = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      return static_cast<bool>(out.flush());
    };
    // An ordinary user may mount only inside a user namespace of its own. There the kernel accepts
    // the group map only after setgroups has been denied, so the order of these writes matters.
    // Each map is one line, the user's own id mapped to itself.
    const bool alone =
        uid == 0 ? ::unshare(CLONE_NEWNS) == 0
                 : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                       writeTo("/proc/self/setgroups", "deny") &&
                       writeTo("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
                       writeTo("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    // Set by the first step that fails; the later ones aren't tried, so errno still belongs to it.
    const char* step = nullptr;
    if (!alone) {
      step = "no mount namespace of its own";
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // Mounts must not spread from here to the rest of the system, which is why / is made private
      // before the small file system is mounted.
      step = "/ cannot be made private";
    } else if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      // The mount lives in the child's namespace and disappears with it, so nothing has to be
      // unmounted.
      step = "no small file system";
    }
    if (step == nullptr) {
      // Runs in the child: what it changes in memory is lost, and its string is all that reaches
      // the parent.
      result = work();
    } else {
      // Inside a chroot / is no mount point, so its mounts cannot be made private.
      const int error = errno;
      // Appended after the marker byte. A typical text is "no small file system (Operation not
      // permitted)".
      result += std::string(step) + " (" + std::strerror(error) +
                (error == EINVAL && step[0] == '/' ? "; / is no mount point, as inside a chroot)"
                                                   : ")");
    }
    (void)!::write(channel[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[256];
  // Reads to the end of the pipe before waiting for the child, so a long result can't leave the
  // two waiting for each other.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<size_t>(n));
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  if (result.starts_with("\x01")) {
    if (whyNot) *whyNot = result.substr(1);
    return std::nullopt;
  }
  // A child that died without writing gives an empty string, not "none", so the caller's
  // comparison fails where a skip would hide it.
  return result;
}

// A full disk while extracting must fail with the system's reason.
TEST(ArchiveExtractorTest, AFullDiskIsAFailure) {
  testing::TemporaryFolder folder;
  const fs::path archive = folder.path() / "a";
  // One MiB of a single letter packs into very little, but extracting it needs far more than 64
  // KB. The archive lies outside the mounted folder and stays readable.
  testing::writeFile(archive, testing::writeArchive(ArchiveFormat::tarGz,
                                                    {{ArchiveEntry::Kind::file, "B/big",
                                                      std::string(1 << 20, 'x')}}));
  const fs::path out = folder.path() / "out";
  fs::create_directories(out);
  std::string whyNot;
  const auto reason = withFullDisk(
      out,
      [&] {
        const auto problem = extractArchive(archive, out);
        // A problem can't cross the process border as an object, so it is turned into text here.
        return problem ? "failed: " + problem->reason : "succeeded";
      },
      &whyNot);
  if (!reason) GTEST_SKIP() << "no full disk can be made here: " << whyNot;
  // The full text is compared, so a failure for another reason, or one noticed without its cause,
  // doesn't pass.
  EXPECT_EQ(*reason, "failed: Write failed: No space left on device");
}

// A full disk while the archive downloads into the private folder is named as such, and the log
// gives the system's reason.
TEST_F(UpdaterTest, AFullDiskWhileDownloadingIsNamed) {
  const fs::path caFile = root_ / "ca.pem";
  // The server runs on a thread of the parent. The child has its own mounts but the same network,
  // so it reaches the loopback address.
  testing::HttpsServer server(caFile);
  // Not a real archive: the download is meant to fail before anything would unpack it, and the
  // digest is right so that it can't be blamed.
  const std::string archive(1 << 20, 'x');
  server.serve("/manifest.json",
               encodeManifest({"2.0", 2, server.url("/Sorim-2.zip"), sha256Hex(archive), {}}));
  server.serve("/Sorim-2.zip", archive);
  std::string whyNot;
  const auto outcome = withFullDisk(temporary_, [&] {
    // Everything the updater works with is made anew in the child. A fork copies just the calling
    // thread, so the fixture's pool would have no worker here and the check would never run.
    platform::CurlHttpClient client;
    client.caFile = caFile.string();
    platform::ManualMainQueue queue;
    platform::ThreadPool pool(1);
    platform::MemoryDefaultsStore defaults;
    platform::CapturingLog log;
    platform::NotificationCenter notifications;
    UpdateBundleInfo info;
    info.manifestURL = server.url("/manifest.json");
    info.currentBuild = 1;
    Updater updater({.main = queue, .pool = pool, .http = client, .defaults = defaults,
                     .log = log, .notifications = notifications, .bundleDirectory = installed_,
                     .info = info, .identity = trusted(), .temporaryDirectory = temporary_});
    updater.check(false);
    // The work is done inside waitForWork, hence the empty body; the loop also ends if nothing
    // arrives for 20 seconds, and the status text then shows it.
    while (updater.checking() && queue.waitForWork(std::chrono::seconds(20))) {
    }
    std::string text = updater.statusText();
    // Status and log are joined by line breaks into the one string that can be handed back, in the
    // order the expectation lists them.
    for (const auto& line : log.messages()) text += "\n" + line;
    return text;
  }, &whyNot);
  if (!outcome) GTEST_SKIP() << "no full disk can be made here: " << whyNot;
  EXPECT_EQ(*outcome, "확인 실패: 저장 공간이 부족합니다\n"
                      "Sorim 업데이트: 내려받기: the answer could not be saved: No space left on device\n"
                      "Sorim 업데이트: 저장 공간이 부족합니다");
}

// A zip's directory is judged by its end record before the zip reader reads it: a record listing
// more entries than allowed, a directory larger than they need, or the zip64 records (which let the
// directory start anywhere) refuse the archive however few entries it really holds; only zip and
// tar.gz are read at all.
TEST(ArchiveExtractorTest, JudgesAZipByItsEndRecordBeforeReadingItsDirectory) {
  using Kind = ArchiveEntry::Kind;
  const std::vector<ArchiveEntry> entries = {{Kind::folder, "B", "", "", 0755},
                                             {Kind::file, "B/a", "1"},
                                             {Kind::link, "B/l", "", "a"}};
  // The real archive has three entries and is far below both limits, so a refusal comes from what
  // its end record claims.
  const ExtractLimits limits{.maxBytes = 1 << 20, .maxEntries = 20, .onlyFolder = "B"};
  // The zip with its end record's fields changed: entries on this disk and in all, and the
  // directory's size.
  auto withEndRecord = [&](uint16_t count, uint32_t directorySize) {
    std::string zip = testing::writeArchive(ArchiveFormat::zip, entries);
    // The end record is the last thing in the file, so its signature is searched for from the
    // back.
    const size_t end = zip.rfind("PK\5\6");
    // The two entry counts are 16-bit fields at offsets 8 and 10 of the record, low byte first: 21
    // is written as 0x15, 0x00.
    for (size_t field : {end + 8, end + 10}) {
      zip[field] = static_cast<char>(count & 0xff);
      zip[field + 1] = static_cast<char>(count >> 8);
    }
    // 0 leaves the size as it was. The field has four bytes at offset 12, low byte first, so 1 <<
    // 20 becomes 00 00 10 00.
    if (directorySize)
      for (int i = 0; i < 4; ++i) zip[end + 12 + i] = static_cast<char>(directorySize >> (8 * i));
    return zip;
  };
  std::string tar = testing::writeArchive(ArchiveFormat::tarGz, entries);
  struct Row {
    std::string name;
    std::string archive;
    bool accepted;
  };
  // 21 is one more than maxEntries. The next row states the true count of 3 with a directory of 1
  // MiB, so the size must be weighed against the number of entries and not just on its own.
  const std::vector<Row> rows = {
      {"zip", testing::writeArchive(ArchiveFormat::zip, entries), true},
      {"tar.gz", tar, true},
      {"end record listing 21 entries", withEndRecord(21, 0), false},
      {"end record with a directory of 1 MiB", withEndRecord(3, 1 << 20), false},
      {"zip64", testing::writeArchive(ArchiveFormat::zip64, entries), false},
      {"uncompressed tar", [&] {
         // writeArchive adds gzip to each tar it makes, so the plain one is written out here,
         // without a filter.
         struct archive* writer = archive_write_new();
         archive_write_set_format_pax_restricted(writer);
         std::vector<char> buffer(1 << 16);
         size_t used = 0;
         archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
         struct archive_entry* entry = archive_entry_new();
         archive_entry_set_pathname(entry, "B/a");
         archive_entry_set_filetype(entry, AE_IFREG);
         archive_entry_set_perm(entry, 0644);
         archive_entry_set_size(entry, 1);
         archive_write_header(writer, entry);
         archive_write_data(writer, "1", 1);
         archive_entry_free(entry);
         archive_write_close(writer);
         archive_write_free(writer);
         return std::string(buffer.data(), used);
       }(), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TemporaryFolder folder;
    const fs::path archive = folder.path() / "a";
    testing::writeFile(archive, row.archive);
    const fs::path out = folder.path() / "out";
    fs::create_directories(out);
    const auto problem = extractArchive(archive, out, limits);
    EXPECT_EQ(!problem, row.accepted) << (problem ? problem->reason : "");
    // Checks the disk as well as the answer: the file is there exactly when the archive was
    // accepted.
    EXPECT_EQ(fs::exists(out / "B" / "a"), row.accepted);
  }
}

// A link may lead out of the bundle through another link even when its own text seems to stay
// inside ("m -> l/.." with "l -> ."). Such a bundle cannot be signed, and a seal listing one (made
// here by hand with the team's key) does not verify.
// The private folder is the user's own: a folder someone else made (or a link there) in its place
// is passed over for the next candidate; the last is one name per user in the temporary folder.
TEST(PrivateTemporaryDirectoryTest, PassesOverFoldersThatAreNotTheUsersOwn) {
  testing::TemporaryFolder folder;
  const fs::path cache = folder.path() / "cache", runtime = folder.path() / "run",
                 tmp = folder.path() / "tmp", elsewhere = folder.path() / "elsewhere";
  // The four folders are ordinary ones of this user, so the first call below finds its first
  // choice usable.
  for (const auto& path : {cache, runtime, tmp, elsewhere}) fs::create_directories(path);
  // What blocked updates before: a folder of the old name made in the shared temporary folder.
  fs::create_directory_symlink(elsewhere, tmp / ("sorim-" + std::to_string(::geteuid())));
  // The environment as it was comes back however the test ends.
  struct Variable {
    const char* name;
    std::optional<std::string> saved;
    Variable(const char* variable, const fs::path& value) : name(variable) {
      // The old value is copied at once, because setenv may invalidate the pointer getenv
      // returned.
      if (const char* old = std::getenv(name)) saved = old;
      ::setenv(name, value.c_str(), 1);
    }
    ~Variable() {
      if (saved) ::setenv(name, saved->c_str(), 1);
      else ::unsetenv(name);
    }
  };
  // Destroyed at the end of the test or at an early return, which puts each variable back or
  // unsets it if it wasn't set before.
  const Variable cacheHome("XDG_CACHE_HOME", cache), runtimeDir("XDG_RUNTIME_DIR", runtime),
      tmpDir("TMPDIR", tmp);
  auto privateFolder = [] {
    auto result = privateTemporaryDirectory();
    EXPECT_TRUE(std::holds_alternative<fs::path>(result));
    // An error gives an empty path, so the comparison fails with a message instead of std::get
    // throwing.
    return std::holds_alternative<fs::path>(result) ? std::get<fs::path>(result) : fs::path();
  };
  auto isPrivate = [](const fs::path& path) {
    struct stat info{};
    // lstat doesn't follow links, so a link to a fitting folder isn't accepted; owner and the
    // exact mode 0700 are required as well.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 0777) == 0700;
  };

  EXPECT_EQ(privateFolder(), cache / "sorim" / "update");
  EXPECT_TRUE(isPrivate(cache / "sorim" / "update"));

  fs::remove_all(cache / "sorim");
  fs::create_directories(cache / "sorim");
  // The link leads to a folder this user owns and could write, so it must be turned down for being
  // a link.
  fs::create_directory_symlink(elsewhere, cache / "sorim" / "update");
  EXPECT_EQ(privateFolder(), runtime / "sorim-update");

  // The folder made by the call before has to go first, to make room for the link.
  fs::remove(runtime / "sorim-update");
  fs::create_directory_symlink(elsewhere, runtime / "sorim-update");
  // At last the user's own folder in the temporary folder, the same for every session.
  const fs::path shared = tmp / ("sorim-update-" + std::to_string(::geteuid()));
  EXPECT_EQ(privateFolder(), shared);
  EXPECT_TRUE(isPrivate(shared));
  // Someone else's (here a link) there: no folder, and so no update.
  fs::remove(shared);
  fs::create_directory_symlink(elsewhere, shared);
  // No candidate is left, so the call returns an error and doesn't settle for a folder it can't
  // vouch for.
  EXPECT_TRUE(std::holds_alternative<UpdateError>(privateTemporaryDirectory()));
  // None of the links was followed to create anything at its target.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The signature file is one object of strings (numbers, booleans or null may stand beside them),
// read without building anything nested inside it and only up to what the bundle's files and
// links can need: anything nested, a part given twice, or a file padded past that is refused.
TEST(BundleSignatureTest, ReadsTheSignatureFileOnlyAsFarAsTheBundleNeeds) {
  const SigningKeyPair key = generateSigningKey();
  const SigningIdentity trusted{kTeam, key.publicKey};
  testing::TemporaryFolder folder;
  const fs::path app = folder.path() / "Sorim.app";
  testing::makeBundle(app, std::string(kBundleIdentifier), "2.0", "2", "new");
  ASSERT_FALSE(signBundle(app, key.secretKey, kBundleIdentifier, kTeam));
  const std::string signedText = testing::readFile(app / kSignatureFile);
  const auto document = nlohmann::json::parse(signedText);
  // Dumping a single string gives it quoted and escaped, ready to be set into the hand-written
  // texts below.
  const std::string seal = nlohmann::json(document["seal"]).dump(),
                    signature = nlohmann::json(document["signature"]).dump();
  const std::string parts = "\"seal\":" + seal + ",\"signature\":" + signature;
  // The seal and signature are genuine in each row, so the shape of the file alone decides. Plain
  // values beside them are allowed. The last row is still valid JSON, as spaces may follow it, but
  // 64 KiB of them is more than this small bundle's signature can need.
  const std::vector<std::pair<std::string, bool>> rows = {
      {signedText, true},
      {"{\"version\":2," + parts + ",\"note\":\"x\",\"ok\":true,\"none\":null}", true},
      {"{\"x\":[1]," + parts + "}", false},
      {"{" + parts + ",\"x\":{}}", false},
      {"{" + parts + ",\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}", false},
      {"{" + parts + ",\"seal\":" + seal + "}", false},
      {"[{" + parts + "}]", false},
      {signedText + std::string(64 * 1024, ' '), false},
  };
  for (const auto& [text, accepted] : rows) {
    // Cut to 60 characters, because some rows are thousands of characters long.
    SCOPED_TRACE(text.substr(0, 60));
    // Replaces the signature file in the same signed bundle; the files the seal lists aren't
    // touched between rows.
    testing::writeFile(app / kSignatureFile, text);
    const auto problem = verifyBundle(app, trusted, kBundleIdentifier);
    EXPECT_EQ(!problem, accepted) << (problem ? problem->reason : "");
  }
}

// A seal says which files are executable. One made before it did (validly signed, with every
// digest right) does not verify here, and says to sign again; programs from before ignore the
// list, so a seal with it still verifies there.
TEST(BundleSignatureTest, ASealWithoutItsExecutablesDoesNotVerify) {
  const SigningKeyPair key = generateSigningKey();
  testing::TemporaryFolder folder;
  const fs::path app = folder.path() / "Sorim.app";
  testing::makeBundle(app, std::string(kBundleIdentifier), "2.0", "2", "new");
  ASSERT_FALSE(signBundle(app, key.secretKey, kBundleIdentifier, kTeam));
  // The seal is a string of JSON inside the JSON of the signature file, so it takes two parses to
  // get at its fields.
  auto seal = nlohmann::json::parse(
      nlohmann::json::parse(testing::readFile(app / kSignatureFile))["seal"].get<std::string>());
  // The one file makeBundle sets to 0755 is listed, and the data files are not.
  EXPECT_EQ(seal["executables"], nlohmann::json::array({"sorim"}));
  seal.erase("executables");
  // The signature covers these exact bytes, so the same string is signed and stored; dumping it a
  // second time elsewhere would risk a difference.
  const std::string text = seal.dump();
  unsigned char signature[crypto_sign_BYTES];
  // A detached signature has a fixed length, so the place for its length is left null.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), reinterpret_cast<const unsigned char*>(key.secretKey.data()));
  testing::writeFile(app / kSignatureFile,
                     nlohmann::json{{"seal", text},
                                    {"signature", encodeBase64({reinterpret_cast<char*>(signature),
                                                                sizeof signature})}}
                         .dump());
  const auto problem = verifyBundle(app, {kTeam, key.publicKey}, kBundleIdentifier);
  ASSERT_TRUE(problem);
  // The reason is checked too: a refusal for a bad signature would mean the test had built the
  // seal wrongly.
  EXPECT_NE(problem->reason.find("sign the bundle again"), std::string::npos) << problem->reason;
}

TEST(BundleSignatureTest, LinksLeadingOutThroughOtherLinksAreRefused) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // path, target
    bool accepted;
  };
  // "m -> l/.." looks like the bundle's own folder when read as text, but l leads to the top and
  // the step up from there leaves it. "r/../Info.plist" would end inside, yet it is refused too:
  // stepping up after passing through a link isn't allowed, wherever it ends.
  const std::vector<Row> rows = {
      {"links inside", {{"self", "."}, {"Resources/up", "../Info.plist"}, {"r", "Resources"}}, true},
      {"through a link to the top", {{"l", "."}, {"m", "l/.."}}, false},
      {"a chain of them", {{"l", "."}, {"m", "l/.."}, {"n", "m/.."}}, false},
      {"through a link further down", {{"r", "Resources"}, {"m", "r/../Info.plist"}}, false},
      {"out at once", {{"m", "../x"}}, false},
  };
  const SigningKeyPair key = generateSigningKey();
  const SigningIdentity trusted{kTeam, key.publicKey};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TemporaryFolder folder;
    const fs::path app = folder.path() / "Sorim.app";
    testing::makeBundle(app, std::string(kBundleIdentifier), "2.0", "2", "new");
    for (const auto& [path, target] : row.links) fs::create_symlink(target, app / path);
    // Signing must refuse just what verifying refuses, so that no release is signed that the
    // updater would turn down.
    EXPECT_EQ(!signBundle(app, key.secretKey, kBundleIdentifier, kTeam), row.accepted);
    if (row.accepted) {
      EXPECT_FALSE(verifyBundle(app, trusted, kBundleIdentifier));
      continue;
    }
    // For the refused rows the seal is put together by hand, with links and digests taken from
    // disk, so that it agrees with the bundle in each entry.
    nlohmann::json files = nlohmann::json::object();
    // The iterator doesn't enter linked folders; following "l -> ." would go round without end.
    for (const auto& item : fs::recursive_directory_iterator(app)) {
      const std::string relative = item.path().lexically_relative(app).generic_string();
      if (item.is_symlink())
        files[relative] = {{"link", fs::read_symlink(item.path()).generic_string()}};
      else if (item.is_regular_file())
        files[relative] = {{"sha256", *sha256HexOfFile(item.path())}};
    }
    const std::string seal = nlohmann::json{{"format", "sorim-bundle-signature/1"},
                                            {"identifier", kBundleIdentifier},
                                            {"team", kTeam},
                                            {"files", files},
                                            {"executables", {"sorim"}}}
                                 .dump();
    unsigned char signature[crypto_sign_BYTES];
    // Signed with the trusted key: signature, team, identifier and digests are all in order, and
    // the link rule is the one thing left to refuse it.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(seal.data()),
                         seal.size(), reinterpret_cast<const unsigned char*>(key.secretKey.data()));
    testing::writeFile(app / kSignatureFile,
                       nlohmann::json{{"seal", seal},
                                      {"signature", encodeBase64({reinterpret_cast<char*>(signature),
                                                                  sizeof signature})}}
                           .dump());
    const auto problem = verifyBundle(app, trusted, kBundleIdentifier);
    ASSERT_TRUE(problem);
    // Pins the reason, since a mistake in the hand-made seal would also produce a refusal.
    EXPECT_NE(problem->reason.find("outside the bundle"), std::string::npos) << problem->reason;
  }
}

// The whole way over TLS: a loopback https server whose certificate only this test trusts.
TEST_F(UpdaterTest, DownloadsOverHttpsWithATrustedCertificateOnly) {
  const fs::path caFile = root_ / "ca.pem";
  testing::HttpsServer server(caFile);
  const std::string archive = archiveOf(release(), ArchiveFormat::tarGz);
  // The "beta" folder in this address is what makes channel() answer with the beta name below.
  const std::string manifestUrl = server.url("/beta/manifest.json");
  server.serve("/beta/manifest.json",
               encodeManifest({"2.0", 2, server.url("/Sorim-2.tar.gz"), sha256Hex(archive), {}}));
  server.serve("/Sorim-2.tar.gz", archive);

  // Without the test's certificate the system's checks refuse the server.
  platform::CurlHttpClient untrusting;
  platform::HttpRequest probe;
  probe.url = manifestUrl;
  EXPECT_TRUE(std::holds_alternative<platform::HttpError>(untrusting.send(probe)));
  // The handshake fails on the client's side, so not even the path of the request reaches the
  // server.
  EXPECT_TRUE(server.requests().empty());

  platform::CurlHttpClient client;
  client.caFile = caFile.string();
  UpdateBundleInfo info;
  info.manifestURL = manifestUrl;
  info.currentBuild = 1;
  // The real curl client takes the fake one's place, while queue, pool, log and clock are still
  // the fixture's, so awaitCheck works as elsewhere.
  Updater updater({.main = queue_, .pool = pool_, .http = client, .defaults = defaults_,
                   .log = log_, .notifications = notifications_, .bundleDirectory = installed_,
                   .info = info, .identity = trusted(), .temporaryDirectory = temporary_,
                   .wallClock = [this] { return wallClock_; },
                   .exitProcess = [this] { ++exits_; }});
  EXPECT_EQ(updater.channel(), "베타");
  updater.check(false);
  awaitCheck(updater);
  EXPECT_EQ(updater.statusText(), kStagedStatus);
  const auto requests = server.requests();
  // Manifest and archive are fetched once each. The refused probe isn't among them, and nothing
  // was tried twice.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/beta/manifest.json");
  // The server stores header names in lower case, so the lookup doesn't depend on how the client
  // spells them.
  EXPECT_EQ(requests[0].headers.at("cache-control"), "no-cache");
  EXPECT_EQ(requests[1].path, "/Sorim-2.tar.gz");
  EXPECT_EQ(updater.lastChecked(), platform::Date{wallClock_});
}

TEST_F(UpdaterTest, AResultArrivingAfterTheUpdaterIsGoneIsDropped) {
  publish(archiveOf(release()));
  auto updater = makeUpdater();
  updater->start();
  // A manual check would install as soon as its result arrived, so a result that isn't dropped
  // shows in the bundle.
  updater->check(true);
  // Nothing has pumped the main queue yet, so the result can't have been delivered before the
  // updater goes.
  updater.reset();
  EXPECT_TRUE(queue_.waitForWork(std::chrono::seconds(20)));
  // Runs the late result along with the timers start() had set; each of them has to cope with the
  // updater being gone.
  queue_.advance(7200);
  EXPECT_TRUE(oldBundleInPlace());
  EXPECT_EQ(exits_, 0);
}

}  // namespace
}  // namespace sorim
