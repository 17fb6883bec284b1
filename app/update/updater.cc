#include "app/update/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/update/archive_extractor.h"
#include "app/settings.h"
#include "app/update/sha256.h"

namespace sorim {
namespace {

namespace fs = std::filesystem;

// What a background download needs; copied so that it never reaches into the updater.
struct DownloadJob {
  platform::HttpClient* http;
  platform::SystemLog* log;
  std::string manifestURL;
  int64_t currentBuild;
  SigningIdentity identity;
  fs::path temporaryDirectory;
};

std::string text(std::string_view view) { return std::string(view); }

std::variant<fs::path, UpdateError> resolveTemporaryDirectory(const fs::path& configured) {
  if (!configured.empty()) return configured;
  return privateTemporaryDirectory();
}

// Code signature of the app against this program's team and key.
std::optional<UpdateError> verifySignature(const fs::path& app, const SigningIdentity& identity,
                                           platform::SystemLog& log) {
  if (!identity.isComplete()) return UpdateError{text(Updater::kCannotReadOwnSignature)};
  if (auto problem = verifyBundle(app, identity, kBundleIdentifier)) {
    log.write(text(Updater::kLogPrefix) + "서명 확인: " + problem->reason);
    return UpdateError{text(Updater::kSignatureMismatch)};
  }
  return std::nullopt;
}

// A failed download as the status shows it, in Korean; the transport's own words go to the log.
UpdateError transportFailure(const platform::HttpError& error, const DownloadJob& job) {
  job.log->write(text(Updater::kLogPrefix) + "내려받기: " + error.message);
  return UpdateError{std::string(platform::transportProblem(error.kind))};
}

// The manifest, then the archive it names, checked step by step; nothing is staged unless every
// check passes.
std::variant<UpdateError, std::monostate, StagedUpdate> download(const DownloadJob& job) {
  platform::HttpRequest request;
  request.url = job.manifestURL;
  request.headers = {{"Cache-Control", "no-cache"}};
  request.timeoutSeconds = Updater::kManifestTimeout;
  auto answer = job.http->send(request);
  if (auto* error = std::get_if<platform::HttpError>(&answer)) return transportFailure(*error, job);
  const auto manifest = parseManifest(std::get<platform::HttpResponse>(answer).body);
  if (!manifest) return UpdateError{text(Updater::kBadManifest)};
  if (job.currentBuild >= manifest->build) return std::monostate{};
  if (urlScheme(manifest->url) != "https") return UpdateError{text(Updater::kBadAddress)};

  auto temporary = resolveTemporaryDirectory(job.temporaryDirectory);
  if (auto* error = std::get_if<UpdateError>(&temporary)) return *error;
  const fs::path& folder = std::get<fs::path>(temporary);
  const std::string buildText = std::to_string(manifest->build);

  platform::HttpRequest archiveRequest;
  archiveRequest.url = manifest->url;
  archiveRequest.timeoutSeconds = Updater::kArchiveTimeout;
  auto archiveAnswer = job.http->send(archiveRequest);
  if (auto* error = std::get_if<platform::HttpError>(&archiveAnswer))
    return transportFailure(*error, job);
  const fs::path archive = folder / ("Sorim-update-" + buildText + ".download");
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    const std::string& body = std::get<platform::HttpResponse>(archiveAnswer).body;
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.close();
    if (!out) return UpdateError{"업데이트 파일을 저장하지 못했습니다"};
  }
  std::string expected = manifest->sha256;
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (sha256HexOfFile(archive) != expected) return UpdateError{text(Updater::kChecksumDiffers)};

  const fs::path work = folder / ("Sorim-update-" + buildText);
  std::error_code ignored, error;
  fs::remove_all(work, ignored);
  fs::create_directories(work, error);
  if (error) return UpdateError{error.message()};
  if (auto problem = extractArchive(archive, work)) {
    job.log->write(text(Updater::kLogPrefix) + "압축 풀기: " + problem->reason);
    return UpdateError{text(Updater::kCannotExtract)};
  }
  const fs::path app = work / "Sorim.app";
  if (!fs::is_directory(fs::symlink_status(app, ignored)))
    return UpdateError{text(Updater::kCannotExtract)};

  const platform::Bundle bundle = platform::Bundle::load(app);
  if (bundle.identifier() != kBundleIdentifier || bundle.string("CFBundleVersion") != buildText)
    return UpdateError{text(Updater::kBundleInfoDiffers)};
  if (auto failure = verifySignature(app, job.identity, *job.log)) return *failure;
  return StagedUpdate{app, *manifest};
}

// The bundle's copy at `to` by way of a sibling being filled first, so that `to` appears whole or
// not at all.
template <typename Rename>
std::error_code copyTree(const fs::path& from, const fs::path& to, const Rename& rename) {
  std::error_code error, ignored;
  const fs::path partial = to.string() + ".partial";
  fs::remove_all(partial, ignored);
  fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (!error) error = rename(partial, to);
  if (error) fs::remove_all(partial, ignored);
  return error;
}

// "/opt/Sorim.app" with ".new" gives "/opt/.Sorim.app.new".
fs::path hiddenSibling(const fs::path& path, std::string_view suffix) {
  std::string name = ".";
  name += path.filename().string();
  name += suffix;
  return path.parent_path() / name;
}

}  // namespace

UpdateBundleInfo UpdateBundleInfo::read(const platform::Bundle& bundle) {
  UpdateBundleInfo info;
  if (auto url = bundle.string("SorimUpdateURL"); url && urlScheme(*url)) info.manifestURL = *url;
  if (auto version = bundle.string("CFBundleShortVersionString")) info.currentVersion = *version;
  if (auto build = bundle.string("CFBundleVersion")) {
    std::string_view digits = *build;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
      info.currentBuild = negative ? -value : value;
  }
  info.releaseNotes = bundle.string("SorimReleaseNotes");
  return info;
}

std::optional<std::string> urlScheme(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  const std::string_view rest = url.substr(colon + 3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return std::nullopt;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  return std::string(scheme);
}

std::variant<fs::path, UpdateError> privateTemporaryDirectory() {
  const char* configured = std::getenv("TMPDIR");
  const fs::path base = configured && *configured ? configured : "/tmp";
  const fs::path folder = base / ("sorim-" + std::to_string(geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return UpdateError{"임시 폴더를 만들지 못했습니다: " + folder.string()};
  struct stat info{};
  // Someone else's folder, a link or a folder others may write to is never used.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & 077) != 0)
    return UpdateError{"임시 폴더를 쓸 수 없습니다: " + folder.string()};
  return folder;
}

Updater::Updater(Environment environment)
    : env_(std::move(environment)), info_(env_.info), lastKeyAt_(env_.main.now()) {
  if (!env_.wallClock)
    env_.wallClock = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  if (!env_.exitProcess) env_.exitProcess = [] { std::exit(0); };
  if (!env_.rename)
    env_.rename = [](const fs::path& from, const fs::path& to) {
      std::error_code error;
      fs::rename(from, to, error);
      return error;
    };
}

Updater::~Updater() {
  for (const auto& timer : timers_) timer.cancel();
}

void Updater::start() {
  if (!info_.manifestURL || !timers_.empty()) return;
  timers_.push_back(env_.main.asyncAfter(kFirstCheckDelay, [this] { automaticCheck(); }));
  timers_.push_back(env_.main.repeating(kCheckInterval, [this] { automaticCheck(); }));
  timers_.push_back(env_.main.repeating(kInstallTickInterval, [this] { installWhenIdle(); }));
}

void Updater::stop() {
  exiting_ = true;
  for (const auto& timer : timers_) timer.cancel();
}

void Updater::automaticCheck() {
  if (updateAuto()) check(false);
}

void Updater::installWhenIdle() {
  if (updateAuto() && staged_ && env_.main.now() - lastKeyAt_ >= kIdleSecondsBeforeInstall)
    swap(*staged_);
}

bool Updater::updateAuto() const { return Settings(env_.defaults).updateAuto(); }

void Updater::check(bool manual, CheckReport report) {
  if (!info_.manifestURL || checking_ || exiting_) return;
  if (staged_) {
    if (manual) swap(*staged_);
    return;
  }
  checking_ = true;
  pendingReport_ = std::move(report);
  setStatus(text(kChecking));
  DownloadJob job{&env_.http, &env_.log, *info_.manifestURL, info_.currentBuild, env_.identity,
                  env_.temporaryDirectory};
  std::weak_ptr<bool> alive = alive_;
  env_.pool.run(
      env_.main, [job = std::move(job)] { return download(job); },
      [this, alive, manual](DownloadResult result) {
        if (alive.expired()) return;
        finishCheck(std::move(result), manual);
      });
}

void Updater::finishCheck(DownloadResult result, bool manual) {
  checking_ = false;
  env_.defaults.set(Settings::kUpdateLastChecked, platform::Date{env_.wallClock()});
  if (auto* error = std::get_if<UpdateError>(&result)) {
    env_.log.write(text(kLogPrefix) + error->message);
    setStatus(text(kCheckFailedPrefix) + error->message);
  } else if (std::holds_alternative<std::monostate>(result)) {
    setStatus(text(kUpToDate));
  } else {
    staged_ = std::get<StagedUpdate>(std::move(result));
    setStatus("새 버전 " + staged_->manifest.version + " (빌드 " +
              std::to_string(staged_->manifest.build) +
              ")을 받았습니다. 2분 동안 입력이 없으면 설치합니다");
  }
  if (auto report = std::exchange(pendingReport_, nullptr)) report(statusText_);
  if (manual && staged_) swap(*staged_);
}

void Updater::swap(const StagedUpdate& stagedUpdate) {
  if (exiting_) return;
  const StagedUpdate staged = stagedUpdate;  // staged_ is cleared below
  auto fail = [&](const std::string& description) {
    staged_.reset();
    env_.log.write(text(kLogPrefix) + "교체 실패 " + description);
  };
  auto temporary = resolveTemporaryDirectory(env_.temporaryDirectory);
  if (auto* error = std::get_if<UpdateError>(&temporary)) return fail(error->message);
  // The staged bundle waited in the temporary folder; install it only as it was verified.
  if (auto failure = verifySignature(staged.app, env_.identity, env_.log))
    return fail(failure->message);

  const fs::path current = env_.bundleDirectory;
  const fs::path backup = std::get<fs::path>(temporary) / "Sorim-previous.app";
  std::error_code error, ignored;
  fs::remove_all(backup, ignored);

  // The old bundle to the backup. Across file systems the backup is a copy, and the old bundle
  // waits beside its place until the new one is in.
  const auto& rename = env_.rename;
  std::optional<fs::path> oldBeside;
  error = rename(current, backup);
  if (error == std::errc::cross_device_link) {
    error = copyTree(current, backup, rename);
    if (!error) {
      oldBeside = hiddenSibling(current, ".previous");
      fs::remove_all(*oldBeside, ignored);
      error = rename(current, *oldBeside);
      if (error) oldBeside.reset();
    }
  }
  if (error) return fail(error.message());

  // The staged bundle into the old one's place.
  error = rename(staged.app, current);
  if (error == std::errc::cross_device_link) {
    const fs::path incoming = hiddenSibling(current, ".new");
    error = copyTree(staged.app, incoming, rename);
    if (!error) error = rename(incoming, current);
    if (error) fs::remove_all(incoming, ignored);
  }
  if (error) {
    (void)rename(oldBeside ? *oldBeside : backup, current);
    return fail(error.message());
  }
  if (oldBeside) fs::remove_all(*oldBeside, ignored);

  staged_.reset();
  exiting_ = true;
  for (const auto& timer : timers_) timer.cancel();
  env_.defaults.set(Settings::kUpdateJustUpdated, staged.manifest.version);
  env_.log.write(text(kLogPrefix) + std::to_string(info_.currentBuild) + " → " +
                 std::to_string(staged.manifest.build));
  env_.main.asyncAfter(kExitDelay, [exitProcess = env_.exitProcess] { exitProcess(); });
}

void Updater::setStatus(std::string status) {
  statusText_ = std::move(status);
  env_.notifications.post(text(kChanged));
}

std::optional<platform::Date> Updater::lastChecked() const {
  return env_.defaults.date(Settings::kUpdateLastChecked);
}

std::string Updater::channel() const {
  if (!info_.manifestURL) return "개발 빌드";
  if (info_.manifestURL->find("/beta/") != std::string::npos) return "베타";
  return "정식";
}

std::optional<UpdateManifest> Updater::stagedManifest() const {
  if (!staged_) return std::nullopt;
  return staged_->manifest;
}

std::optional<std::string> Updater::takeJustUpdated() {
  if (!env_.defaults.value(Settings::kUpdateJustUpdated)) return std::nullopt;
  auto version = env_.defaults.string(Settings::kUpdateJustUpdated);
  env_.defaults.remove(Settings::kUpdateJustUpdated);
  return version;
}

}  // namespace sorim
