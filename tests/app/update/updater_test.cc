#include "app/update/updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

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

constexpr const char* kManifestUrl = "https://updates.example/sorim/manifest.json";
constexpr const char* kArchiveUrl = "https://updates.example/sorim/Sorim-2.zip";
constexpr const char* kTeam = "TESTTEAM";
constexpr const char* kStagedStatus =
    "새 버전 2.0 (빌드 2)을 받았습니다. 2분 동안 입력이 없으면 설치합니다";

// ---- Manifest and bundle facts ----

TEST(UpdateManifestTest, ParsesOnlyWellTypedObjects) {
  const UpdateManifest full{"1.2.0", 12, "https://x.example/a.zip", "AB12", "고친 점"};
  EXPECT_EQ(parseManifest(encodeManifest(full)), full);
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
    testing::writeFile(folder.path() / "Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + row.plistBody +
                           "</dict></plist>");
    const auto info = UpdateBundleInfo::read(platform::Bundle::load(folder.path()));
    EXPECT_EQ(info.manifestURL, row.manifestURL);
    EXPECT_EQ(info.currentVersion, row.version);
    EXPECT_EQ(info.currentBuild, row.build);
    Updater updater({.main = queue, .pool = pool, .http = http, .defaults = defaults, .log = log,
                     .notifications = notifications, .info = info});
    EXPECT_EQ(updater.channel(), row.channel);
    EXPECT_EQ(updater.isEnabled(), row.manifestURL.has_value());
  }
}

// ---- The updater against releases served from memory ----

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    installed_ = root_ / "install" / "Sorim.app";
    testing::makeBundle(installed_, std::string(kBundleIdentifier), "1.0", "1", "old");
    temporary_ = root_ / "tmp";
    fs::create_directories(temporary_);
    key_ = generateSigningKey();
    notifications_.addObserver(std::string(Updater::kChanged), observerOwner_,
                               [this] {
                                 ++changes_;
                                 if (observed_) statuses_.push_back(observed_->statusText());
                               });
  }

  SigningIdentity trusted() const { return {kTeam, key_.publicKey}; }

  std::unique_ptr<Updater> makeUpdater(std::optional<std::string> manifestURL = kManifestUrl,
                                       std::optional<SigningIdentity> identity = std::nullopt) {
    UpdateBundleInfo info;
    info.manifestURL = std::move(manifestURL);
    info.currentVersion = "1.0";
    info.currentBuild = 1;
    return std::make_unique<Updater>(Updater::Environment{
        .main = queue_,
        .pool = pool_,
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
        .rename = [this](const fs::path& from, const fs::path& to) { return rename(from, to); }});
  }

  // The moves of a swap; a test may make some fail.
  std::function<std::error_code(const fs::path&, const fs::path&)> failRename_;
  std::error_code rename(const fs::path& from, const fs::path& to) {
    if (failRename_)
      if (auto error = failRename_(from, to)) return error;
    std::error_code error;
    fs::rename(from, to, error);
    return error;
  }

  // A release bundle signed as given, in its own folder.
  fs::path release(const std::string& build = "2",
                   const std::string& identifier = std::string(kBundleIdentifier),
                   const std::string& secretKey = "", const std::string& team = kTeam,
                   const std::string& sealIdentifier = std::string(kBundleIdentifier)) {
    const fs::path dir = root_ / ("release-" + std::to_string(++releases_)) / "Sorim.app";
    testing::makeBundle(dir, identifier, "2.0", build, "new");
    fs::create_symlink("Resources/ko_extra.txt", dir / "words");
    EXPECT_FALSE(signBundle(dir, secretKey.empty() ? key_.secretKey : secretKey, sealIdentifier, team));
    return dir;
  }

  static std::string archiveOf(const fs::path& app, ArchiveFormat format = ArchiveFormat::zip) {
    return testing::writeArchive(format, testing::entriesOf(app, "Sorim.app"));
  }

  void publish(const std::string& archive, std::optional<std::string> sha256 = std::nullopt,
               const std::string& url = kArchiveUrl) {
    const UpdateManifest manifest{"2.0", 2, url, sha256.value_or(sha256Hex(archive)), "고침"};
    http_.serve(kManifestUrl, encodeManifest(manifest));
    http_.serve(url, archive);
  }

  // Runs the main queue until the running check has finished.
  void awaitCheck(const Updater& updater) {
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
  platform::ThreadPool pool_{1};
  testing::FakeHttpClient http_;
  platform::MemoryDefaultsStore defaults_;
  platform::CapturingLog log_;
  platform::NotificationCenter notifications_;
  std::shared_ptr<int> observerOwner_ = std::make_shared<int>(0);
  int changes_ = 0;
  const Updater* observed_ = nullptr;  // its status is recorded at every change
  std::vector<std::string> statuses_;
  double wallClock_ = 1'800'000'000;
  int exits_ = 0;
};

TEST_F(UpdaterTest, DevelopmentBuildSchedulesAndChecksNothing) {
  auto updater = makeUpdater(std::nullopt);
  updater->start();
  EXPECT_EQ(queue_.pendingCount(), 0u);
  bool reported = false;
  updater->check(true, [&](const std::string&) { reported = true; });
  queue_.advance(7200);
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_FALSE(reported);
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(updater->statusText(), "아직 확인하지 않았습니다");
  EXPECT_EQ(updater->channel(), "개발 빌드");
}

TEST_F(UpdaterTest, TimersCheckAfterAMinuteAndThenHourly) {
  http_.serve(kManifestUrl, R"({"version":"1.0","build":1,"url":"https://a.example/x","sha256":""})");
  auto updater = makeUpdater();
  observed_ = updater.get();
  updater->start();
  updater->start();
  EXPECT_EQ(queue_.pendingCount(), 3u);
  EXPECT_FALSE(updater->lastChecked());

  queue_.advance(59);
  EXPECT_EQ(http_.requestCount(kManifestUrl), 0u);
  queue_.advance(1);
  awaitCheck(*updater);
  EXPECT_EQ(statuses_, (std::vector<std::string>{"확인하는 중…", "최신 버전입니다"}));
  EXPECT_EQ(updater->lastChecked(), platform::Date{wallClock_});
  const auto request = http_.requests().at(0);
  EXPECT_EQ(request.timeoutSeconds, 20);
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(http_.requestCount(kArchiveUrl), 0u);

  wallClock_ += 3600;
  queue_.advance(3539);  // the hourly timer counts from start(): it fires at 3600
  EXPECT_EQ(http_.requestCount(kManifestUrl), 1u);
  queue_.advance(1);
  awaitCheck(*updater);
  EXPECT_EQ(http_.requestCount(kManifestUrl), 2u);
  EXPECT_EQ(updater->lastChecked(), platform::Date{wallClock_});

  defaults_.set(Settings::kUpdateAuto, false);
  queue_.advance(3600 * 3);
  EXPECT_EQ(http_.requestCount(kManifestUrl), 2u);
}

TEST_F(UpdaterTest, FailedCheckIsShownAndLogged) {
  auto updater = makeUpdater();
  std::vector<std::string> reports;
  updater->check(false, [&](const std::string& s) { reports.push_back(s); });
  awaitCheck(*updater);
  // In Korean; the transport's English detail only in the log.
  EXPECT_EQ(updater->statusText(), "확인 실패: 연결할 수 없음");
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                 "Sorim 업데이트: 내려받기: Could not connect to server",
                                 "Sorim 업데이트: 연결할 수 없음"}));
  EXPECT_EQ(reports, std::vector<std::string>{"확인 실패: 연결할 수 없음"});
  EXPECT_TRUE(updater->lastChecked());
}

TEST_F(UpdaterTest, ASecondCheckWhileOneRunsStartsNothing) {
  publish(archiveOf(release()));
  auto updater = makeUpdater();
  int reports = 0;
  updater->check(true, [&](const std::string&) { ++reports; });
  updater->check(true, [&](const std::string&) { ++reports; });
  awaitCheck(*updater);
  EXPECT_EQ(http_.requestCount(kManifestUrl), 1u);
  EXPECT_EQ(reports, 1);
}

TEST_F(UpdaterTest, InstallsAStagedUpdateOnlyAfterTwoIdleMinutesWithAutoOn) {
  publish(archiveOf(release()));
  auto updater = makeUpdater();
  updater->start();
  updater->check(false);
  awaitCheck(*updater);
  ASSERT_EQ(updater->statusText(), kStagedStatus);
  ASSERT_EQ(updater->stagedManifest()->version, "2.0");
  EXPECT_TRUE(oldBundleInPlace());

  // Keys keep coming: the 30-second ticks wait.
  for (int i = 0; i < 10; ++i) {
    updater->setLastKeyAt(queue_.now());
    queue_.advance(100);
  }
  EXPECT_TRUE(oldBundleInPlace());
  // An automatic check with an update staged does nothing.
  EXPECT_EQ(http_.requestCount(kManifestUrl), 1u);

  defaults_.set(Settings::kUpdateAuto, false);
  queue_.advance(590);
  EXPECT_TRUE(oldBundleInPlace());
  defaults_.set(Settings::kUpdateAuto, true);
  updater->setLastKeyAt(queue_.now());  // a key at 1590
  queue_.advance(119);
  EXPECT_TRUE(oldBundleInPlace());
  queue_.advance(1);  // the tick at 1710: 120 s without a key
  EXPECT_EQ(testing::readFile(installed_ / "sorim"), "new");
  EXPECT_EQ(exits_, 0);
  queue_.advance(0.29);
  EXPECT_EQ(exits_, 0);
  queue_.advance(0.01);
  EXPECT_EQ(exits_, 1);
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
  updater->setLastKeyAt(queue_.now());
  updater->check(true);
  awaitCheck(*updater);

  EXPECT_EQ(testing::readFile(installed_ / "sorim"), "new");
  EXPECT_EQ(fs::status(installed_ / "sorim").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(installed_ / "words"), "Resources/ko_extra.txt");
  EXPECT_EQ(testing::readFile(temporary_ / "Sorim-previous.app" / "sorim"), "old");
  EXPECT_FALSE(verifyBundle(installed_, trusted(), kBundleIdentifier));
  EXPECT_EQ(defaults_.string(Settings::kUpdateJustUpdated), "2.0");
  EXPECT_EQ(log_.messages().back(), "Sorim 업데이트: 1 → 2");
  EXPECT_FALSE(updater->stagedManifest());
  queue_.advance(0.3);
  EXPECT_EQ(exits_, 1);

  // The next start shows the version once.
  EXPECT_EQ(updater->takeJustUpdated(), "2.0");
  EXPECT_EQ(updater->takeJustUpdated(), std::nullopt);
}

TEST_F(UpdaterTest, ManualCheckWithAnUpdateStagedInstallsItWithoutDownloading) {
  publish(archiveOf(release()));
  auto updater = makeUpdater();
  updater->check(false);
  awaitCheck(*updater);
  ASSERT_TRUE(updater->stagedManifest());
  updater->setLastKeyAt(queue_.now());
  updater->check(true);
  EXPECT_EQ(testing::readFile(installed_ / "sorim"), "new");
  EXPECT_EQ(http_.requestCount(kManifestUrl), 1u);
}

TEST_F(UpdaterTest, SwapAcrossFileSystemsCopiesAndPutsTheNewBundleInPlace) {
  publish(archiveOf(release()));
  // Every rename between the install and the temporary folder crosses a file system.
  failRename_ = [&](const fs::path& from, const fs::path& to) -> std::error_code {
    const bool fromTemporary = from.string().starts_with(temporary_.string());
    const bool toTemporary = to.string().starts_with(temporary_.string());
    if (fromTemporary != toTemporary) return std::make_error_code(std::errc::cross_device_link);
    return {};
  };
  auto updater = makeUpdater();
  updater->check(true);
  awaitCheck(*updater);
  EXPECT_EQ(testing::readFile(installed_ / "sorim"), "new");
  EXPECT_FALSE(verifyBundle(installed_, trusted(), kBundleIdentifier));
  EXPECT_EQ(testing::readFile(temporary_ / "Sorim-previous.app" / "sorim"), "old");
  // Nothing is left beside the installed bundle.
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(installed_.parent_path()))
    names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Sorim.app"});
  EXPECT_EQ(defaults_.string(Settings::kUpdateJustUpdated), "2.0");
}

TEST_F(UpdaterTest, FailedSwapRestoresTheOldBundle) {
  struct Row {
    std::string name;
    std::function<std::error_code(const fs::path& from, const fs::path& to)> fail;
    std::string logLine;
  };
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const auto exdev = std::make_error_code(std::errc::cross_device_link);
  auto inTemporary = [&](const fs::path& path) {
    return path.string().starts_with(temporary_.string());
  };
  const std::vector<Row> rows = {
      // A system-wide install the user may not change: nothing moves at all.
      {"install folder not writable",
       [&](const fs::path& from, const fs::path&) {
         return from == installed_ ? denied : std::error_code();
       },
       "Sorim 업데이트: 교체 실패 " + denied.message()},
      // The old bundle is in the backup already when the new one cannot move in.
      {"new bundle cannot move in",
       [&](const fs::path& from, const fs::path& to) {
         return to == installed_ && from != temporary_ / "Sorim-previous.app" ? denied
                                                                              : std::error_code();
       },
       "Sorim 업데이트: 교체 실패 " + denied.message()},
      // Across file systems the backup is a copy and the old bundle waits beside its place.
      {"new bundle cannot move in across file systems",
       [&](const fs::path& from, const fs::path& to) {
         if (inTemporary(from) != inTemporary(to)) return exdev;
         return to == installed_ && from.filename() == ".Sorim.app.new" ? denied
                                                                        : std::error_code();
       },
       "Sorim 업데이트: 교체 실패 " + denied.message()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    publish(archiveOf(release()));
    auto updater = makeUpdater();
    failRename_ = nullptr;
    updater->check(false);
    awaitCheck(*updater);
    ASSERT_TRUE(updater->stagedManifest());
    failRename_ = row.fail;
    updater->check(true);
    EXPECT_TRUE(oldBundleInPlace());
    EXPECT_EQ(testing::readFile(installed_ / "Info.plist"),
              testing::infoPlist(std::string(kBundleIdentifier), "1.0", "1"));
    EXPECT_EQ(log_.messages().back(), row.logLine);
    EXPECT_FALSE(updater->stagedManifest());
    EXPECT_FALSE(defaults_.value(Settings::kUpdateJustUpdated));
    queue_.advance(10);
    EXPECT_EQ(exits_, 0);
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(installed_.parent_path()))
      names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Sorim.app"});
  }
}


// Every way an update can be wrong installs nothing, says why and leaves the running bundle as
// it was; refused archives write nothing at all.
TEST_F(UpdaterTest, TamperedUpdatesInstallNothing) {
  const fs::path outside = root_ / "outside";
  struct Row {
    std::string name;
    std::function<void()> prepare;  // publishes the release
    std::string status;
    std::optional<SigningIdentity> identity = std::nullopt;
    bool refusedEntry = false;  // the archive itself is refused: nothing may be extracted
  };
  auto zipOf = [&](const fs::path& app) { return archiveOf(app); };
  auto tarWith = [&](std::vector<ArchiveEntry> extra) {
    auto entries = testing::entriesOf(release(), "Sorim.app");
    entries.insert(entries.begin() + 1, extra.begin(), extra.end());
    return testing::writeArchive(ArchiveFormat::tarGz, entries);
  };
  const std::string failed = "확인 실패: ";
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
         publish(zipOf(release("2", std::string(kBundleIdentifier), "", kTeam, "dev.other.app")));
       },
       failed + "서명이 맞지 않습니다"},
      {"file added after signing",
       [&] {
         const auto app = release();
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
         testing::writeFile(app / "sorim", "evil");
         publish(zipOf(app));
       },
       failed + "서명이 맞지 않습니다"},
      {"link retargeted after signing",
       [&] {
         const auto app = release();
         fs::remove(app / "words");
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
       failed + "압축을 풀지 못했습니다", std::nullopt, true},
      {"absolute entry",
       [&] { publish(tarWith({{ArchiveEntry::Kind::file, (outside / "x").string(), "evil"}})); },
       failed + "압축을 풀지 못했습니다", std::nullopt, true},
      {"link out of the work folder",
       [&] {
         publish(tarWith({{ArchiveEntry::Kind::link, "Sorim.app/out", "", "../../../outside"},
                          {ArchiveEntry::Kind::file, "Sorim.app/out/x", "evil"}}));
       },
       failed + "압축을 풀지 못했습니다", std::nullopt, true},
      {"absolute link",
       [&] { publish(tarWith({{ArchiveEntry::Kind::link, "Sorim.app/out", "", outside.string()}})); },
       failed + "압축을 풀지 못했습니다", std::nullopt, true},
      {"device file",
       [&] { publish(tarWith({{ArchiveEntry::Kind::characterDevice, "Sorim.app/null"}})); },
       failed + "압축을 풀지 못했습니다", std::nullopt, true},
      {"no Sorim.app at the top",
       [&] {
         publish(testing::writeArchive(ArchiveFormat::zip, testing::entriesOf(release(), "Other.app")));
       },
       failed + "압축을 풀지 못했습니다"},
      {"not an archive", [&] { publish("just some bytes"); }, failed + "압축을 풀지 못했습니다"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::remove_all(temporary_ / "Sorim-update-2");
    row.prepare();
    auto updater = makeUpdater(kManifestUrl, row.identity);
    const size_t logLines = log_.messages().size();
    updater->check(true);
    awaitCheck(*updater);
    EXPECT_EQ(updater->statusText(), row.status);
    EXPECT_EQ(log_.messages().back(), "Sorim 업데이트: " + row.status.substr(failed.size()));
    EXPECT_GT(log_.messages().size(), logLines);
    EXPECT_FALSE(updater->stagedManifest());
    EXPECT_TRUE(oldBundleInPlace());
    EXPECT_FALSE(fs::exists(temporary_ / "Sorim-previous.app"));
    EXPECT_FALSE(defaults_.value(Settings::kUpdateJustUpdated));
    EXPECT_TRUE(fs::is_empty(outside));
    if (row.status == failed + "잘못된 주소" || row.status == failed + "manifest를 읽지 못했습니다") {
      EXPECT_EQ(http_.requests().back().url, kManifestUrl);  // the archive was never asked for
    }
    if (row.refusedEntry) {
      EXPECT_TRUE(fs::is_empty(temporary_ / "Sorim-update-2"));  // nothing was extracted
    }
    queue_.advance(3600);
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
      if (zip && (row.name == "fifo" || row.name == "character device" || row.name == "hard link"))
        continue;  // zip cannot hold these
      SCOPED_TRACE(row.name + (zip ? " (zip)" : " (tar.gz)"));
      testing::TemporaryFolder folder;
      const fs::path archive = folder.path() / "a";
      testing::writeFile(archive, testing::writeArchive(format, row.entries));
      const fs::path out = folder.path() / "out";
      fs::create_directories(out);
      const auto problem = extractArchive(archive, out);
      EXPECT_EQ(!problem, row.accepted) << (problem ? problem->reason : "");
      if (!row.accepted) {
        EXPECT_TRUE(fs::is_empty(out));
      }
      if (row.accepted && row.name.starts_with("plain")) {
        EXPECT_EQ(testing::readFile(out / "A" / "sub" / "up"), "#!");
        const auto perms = fs::status(out / "A" / "run").permissions();
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
      }
    }
  }
}

// The whole way over TLS: a loopback https server whose certificate only this test trusts.
TEST_F(UpdaterTest, DownloadsOverHttpsWithATrustedCertificateOnly) {
  const fs::path caFile = root_ / "ca.pem";
  testing::HttpsServer server(caFile);
  const std::string archive = archiveOf(release(), ArchiveFormat::tarGz);
  const std::string manifestUrl = server.url("/beta/manifest.json");
  server.serve("/beta/manifest.json",
               encodeManifest({"2.0", 2, server.url("/Sorim-2.tar.gz"), sha256Hex(archive), {}}));
  server.serve("/Sorim-2.tar.gz", archive);

  // Without the test's certificate the system's checks refuse the server.
  platform::CurlHttpClient untrusting;
  platform::HttpRequest probe;
  probe.url = manifestUrl;
  EXPECT_TRUE(std::holds_alternative<platform::HttpError>(untrusting.send(probe)));
  EXPECT_TRUE(server.requests().empty());

  platform::CurlHttpClient client;
  client.caFile = caFile.string();
  UpdateBundleInfo info;
  info.manifestURL = manifestUrl;
  info.currentBuild = 1;
  Updater updater({.main = queue_, .pool = pool_, .http = client, .defaults = defaults_,
                   .log = log_, .notifications = notifications_, .bundleDirectory = installed_,
                   .info = info, .identity = trusted(), .temporaryDirectory = temporary_,
                   .exitProcess = [this] { ++exits_; }});
  EXPECT_EQ(updater.channel(), "베타");
  updater.check(false);
  awaitCheck(updater);
  EXPECT_EQ(updater.statusText(), kStagedStatus);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/beta/manifest.json");
  EXPECT_EQ(requests[0].headers.at("cache-control"), "no-cache");
  EXPECT_EQ(requests[1].path, "/Sorim-2.tar.gz");
  EXPECT_NEAR(updater.lastChecked()->secondsSince1970,
              std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
              60);
}

TEST_F(UpdaterTest, AResultArrivingAfterTheUpdaterIsGoneIsDropped) {
  publish(archiveOf(release()));
  auto updater = makeUpdater();
  updater->start();
  updater->check(true);
  updater.reset();
  EXPECT_TRUE(queue_.waitForWork(std::chrono::seconds(20)));
  queue_.advance(7200);
  EXPECT_TRUE(oldBundleInPlace());
  EXPECT_EQ(exits_, 0);
}

}  // namespace
}  // namespace sorim
