#include "app/update/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/update/archive_extractor.h"
#include "app/settings.h"
#include "app/update/sha256.h"
#include "platform/log_scrub.h"
#include "platform/xdg_dirs.h"

namespace sorim {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxInfoPlistBytes = 64 * 1024;
constexpr int kMaxInfoPlistDepth = 16;
// An archive may hold a few times what the running bundle does, and never less than these.
constexpr std::uint64_t kMinExtractBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kMinExtractEntries = 4096;
constexpr std::uint64_t kExtractFactor = 4;

constexpr std::string_view kBundleName = "Sorim.app";

constexpr auto kLockRetry = std::chrono::milliseconds(100);

}  // namespace

// Set once by stop(): a background check waiting for another session's lock gives up at once.
class UpdateCancellation {
 public:
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
  }
  // Waits up to `duration` unless cancelled; true when cancelled.
  bool waitFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, duration, [this] { return cancelled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

namespace {

// What a background download needs; copied so that it never reaches into the updater.
struct DownloadJob {
  platform::HttpClient* http;
  platform::SystemLog* log;
  std::string manifestURL;
  int64_t currentBuild;
  fs::path bundleDirectory;
  SigningIdentity identity;
  fs::path temporaryDirectory;
  std::shared_ptr<UpdateCancellation> cancellation;
};

std::string text(std::string_view view) { return std::string(view); }

std::variant<fs::path, UpdateError> resolveTemporaryDirectory(const fs::path& configured) {
  if (!configured.empty()) return configured;
  return privateTemporaryDirectory();
}

// An exclusive lock on a file in the private folder, held until destroyed; the checks and swaps
// of all the user's sessions take turns on it. Without a cancellation it is tried once; with one
// it is tried again every 100 ms until it is held or the cancellation comes.
class UpdateLock {
 public:
  UpdateLock(const fs::path& folder, UpdateCancellation* waitUnless) {
    fd_ = ::open((folder / "update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      error_ = errno;
      if (errno != EWOULDBLOCK || !waitUnless || waitUnless->waitFor(kLockRetry)) break;
    }
    ::close(fd_);
    fd_ = -1;
  }
  ~UpdateLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  bool held() const { return fd_ >= 0; }
  // Why it is not held: EWOULDBLOCK when another session holds it (also after a cancelled wait).
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The build of the bundle in a folder as its Info.plist gives it; none when it cannot be read.
std::optional<int64_t> buildOf(const fs::path& app) {
  const auto bundle = loadUpdateBundle(app);
  if (!bundle) return std::nullopt;
  platform::Bundle copy = *bundle;
  const UpdateBundleInfo info = UpdateBundleInfo::read(copy);
  if (!copy.string("CFBundleVersion")) return std::nullopt;
  return info.currentBuild;
}

// Code signature of the app against this program's team and key. Modes are the seal's, whatever
// the archive or anyone since said; then everything is checked.
std::optional<UpdateError> verifySignature(const fs::path& app, const SigningIdentity& identity,
                                           platform::SystemLog& log) {
  if (!identity.isComplete()) return UpdateError{text(Updater::kCannotReadOwnSignature)};
  auto problem = applySealedModes(app, identity, kBundleIdentifier);
  if (!problem) problem = verifyBundle(app, identity, kBundleIdentifier);
  if (problem) {
    log.write(text(Updater::kLogPrefix) + "서명 확인: " + problem->reason);
    return UpdateError{text(Updater::kSignatureMismatch)};
  }
  return std::nullopt;
}

// The signature first (so that nothing unsigned reaches the property-list reader), then the
// bundle's identifier, build and version against the manifest.
std::optional<UpdateError> verifyRelease(const fs::path& app, const UpdateManifest& manifest,
                                         const SigningIdentity& identity, platform::SystemLog& log) {
  std::error_code ignored;
  if (!fs::is_directory(fs::symlink_status(app, ignored)))
    return UpdateError{text(Updater::kCannotExtract)};
  if (auto failure = verifySignature(app, identity, log)) return failure;
  const auto bundle = loadUpdateBundle(app);
  if (!bundle || bundle->identifier() != kBundleIdentifier ||
      bundle->string("CFBundleVersion") != std::to_string(manifest.build) ||
      bundle->string("CFBundleShortVersionString") != manifest.version)
    return UpdateError{text(Updater::kBundleInfoDiffers)};
  return std::nullopt;
}

// How much an update may unpack: a few times what the running bundle holds.
ExtractLimits limitsFor(const fs::path& installed) {
  ExtractLimits limits;
  std::uint64_t bytes = 0, entries = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(installed, error), end; !error && it != end;
       it.increment(error)) {
    ++entries;
    if (it->is_regular_file(error)) bytes += it->file_size(error);
  }
  limits.maxBytes = std::max(kMinExtractBytes, kExtractFactor * bytes);
  limits.maxEntries = std::max(kMinExtractEntries, kExtractFactor * entries);
  limits.onlyFolder = text(kBundleName);
  return limits;
}

std::optional<UpdateError> httpStatusProblem(const platform::HttpResponse& response) {
  if (response.status >= 200 && response.status < 300) return std::nullopt;
  return UpdateError{text(Updater::kServerError) + std::to_string(response.status) + ")"};
}

// A failed download as the status shows it, in Korean; the transport's own words go to the log,
// without the parts of an address the server named (the archive's, from the manifest). An
// answer that could not be written is this machine's failure, not the network's.
UpdateError transportFailure(const platform::HttpError& error, const DownloadJob& job,
                             std::string_view serverNamedUrl = {}) {
  std::vector<std::string> named;
  if (!serverNamedUrl.empty()) {
    named.emplace_back(serverNamedUrl);
    size_t start = 0;
    for (size_t i = 0; i <= serverNamedUrl.size(); ++i) {
      if (i == serverNamedUrl.size() || std::string_view("/:?#@&=").find(serverNamedUrl[i]) !=
                                            std::string_view::npos) {
        named.emplace_back(serverNamedUrl.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  job.log->write(text(Updater::kLogPrefix) + "내려받기: " + platform::scrubbed(error.message, named));
  if (error.savingError == ENOSPC || error.savingError == EDQUOT)
    return UpdateError{text(Updater::kDiskFull)};
  if (error.savingError != 0) return UpdateError{text(Updater::kCannotSave)};
  return UpdateError{std::string(platform::transportProblem(error.kind))};
}

// The manifest, then the archive it names, checked step by step; nothing is staged unless every
// check passes, and nothing of a failed download stays on disk.
std::variant<UpdateError, std::monostate, StagedUpdate> download(const DownloadJob& job) {
  auto temporary = resolveTemporaryDirectory(job.temporaryDirectory);
  if (auto* error = std::get_if<UpdateError>(&temporary)) return *error;
  const fs::path& folder = std::get<fs::path>(temporary);
  // Another session's check or swap finishes first; its result counts below. A stop ends the wait.
  UpdateLock lock(folder, job.cancellation.get());
  if (!lock.held()) {
    if (lock.error() == EWOULDBLOCK) return UpdateError{text(Updater::kCancelled)};
    return UpdateError{text(Updater::kCannotLock) + std::strerror(lock.error())};
  }

  platform::HttpRequest request;
  request.url = job.manifestURL;
  request.headers = {{"Cache-Control", "no-cache"}};
  request.timeoutSeconds = Updater::kManifestTimeout;
  request.maxResponseBytes = Updater::kMaxManifestBytes;
  auto answer = job.http->send(request);
  if (auto* error = std::get_if<platform::HttpError>(&answer)) return transportFailure(*error, job);
  const auto& response = std::get<platform::HttpResponse>(answer);
  if (auto problem = httpStatusProblem(response)) return *problem;
  const auto manifest = parseManifest(response.body);
  if (!manifest) return UpdateError{text(Updater::kBadManifest)};
  // What is installed may be newer than what runs: another session installed it.
  const int64_t installed = std::max(job.currentBuild, buildOf(job.bundleDirectory).value_or(0));
  if (installed >= manifest->build) return std::monostate{};
  if (urlScheme(manifest->url) != "https") return UpdateError{text(Updater::kBadAddress)};

  const std::string buildText = std::to_string(manifest->build);
  const fs::path archive = folder / ("Sorim-update-" + buildText + ".download");
  const fs::path work = folder / ("Sorim-update-" + buildText);
  std::error_code ignored, error;
  struct Cleanup {
    fs::path archive, work;
    bool keepWork = false;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(archive, ignored);
      if (!keepWork) SwapFileSystem().removeTree(work);
    }
  } cleanup{archive, work};
  SwapFileSystem().removeTree(work);

  platform::HttpRequest archiveRequest;
  archiveRequest.url = manifest->url;
  archiveRequest.timeoutSeconds = Updater::kArchiveTimeout;
  archiveRequest.saveTo = archive.string();
  auto archiveAnswer = job.http->send(archiveRequest);
  if (auto* failure = std::get_if<platform::HttpError>(&archiveAnswer))
    return transportFailure(*failure, job, manifest->url);
  if (auto problem = httpStatusProblem(std::get<platform::HttpResponse>(archiveAnswer)))
    return *problem;
  std::string expected = manifest->sha256;
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (sha256HexOfFile(archive) != expected) return UpdateError{text(Updater::kChecksumDiffers)};

  fs::create_directories(work, error);
  if (error) return UpdateError{error.message()};
  if (auto problem = extractArchive(archive, work, limitsFor(job.bundleDirectory))) {
    // The kind of problem, without the entry names the archive's maker chose.
    const std::string& reason = problem->reason;
    job.log->write(text(Updater::kLogPrefix) + "압축 풀기: " + reason.substr(0, reason.find(": ")));
    return UpdateError{text(Updater::kCannotExtract)};
  }
  const fs::path app = work / kBundleName;
  if (auto failure = verifyRelease(app, *manifest, job.identity, *job.log)) return *failure;
  cleanup.keepWork = true;
  return StagedUpdate{app, *manifest};
}

// "/opt/Sorim.app" with ".new" gives "/opt/.Sorim.app.new".
fs::path hiddenSibling(const fs::path& path, std::string_view suffix) {
  std::string name = ".";
  name += path.filename().string();
  name += suffix;
  return path.parent_path() / name;
}

std::error_code lastError() { return {errno, std::generic_category()}; }

// After the exchange: the bundle at `old` (the one that ran before) becomes the backup. The backup
// before it is moved aside in one step and only then removed, so that a stop at any point leaves
// ".previous" whole or absent, never in part; what is left at `old` the next start finishes.
std::error_code keepAsPrevious(SwapFileSystem& files, const fs::path& old, const fs::path& previous,
                               const fs::path& discarded) {
  std::error_code error, ignored;
  if (fs::exists(fs::symlink_status(previous, ignored))) error = files.rename(previous, discarded);
  if (!error) error = files.rename(old, previous);
  if (!error) error = files.syncTree(previous);
  (void)files.removeTree(discarded);
  return error;
}

std::error_code syncPath(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC |
                                          O_NOFOLLOW);
  if (fd < 0) return lastError();
  const int result = ::fsync(fd);
  const std::error_code error = result == 0 || errno == EINVAL ? std::error_code() : lastError();
  ::close(fd);
  return error;
}

}  // namespace

std::error_code SwapFileSystem::rename(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return lastError();
  return {};
}

std::error_code SwapFileSystem::exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return lastError();
  return {};
}

std::error_code SwapFileSystem::copyTree(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  return error;
}

std::error_code SwapFileSystem::removeTree(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return {};
  // A folder without write permission keeps its contents; the user may give it back.
  if (fs::is_directory(fs::symlink_status(path, error))) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
         it.increment(error))
      if (it->is_directory(error) && !it->is_symlink(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  error.clear();
  fs::remove_all(path, error);
  return error;
}

std::error_code SwapFileSystem::syncTree(const fs::path& path) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (error) break;
    if (fs::is_regular_file(status) || fs::is_directory(status))
      if (auto failed = syncPath(it->path(), fs::is_directory(status))) return failed;
  }
  if (error) return error;
  if (auto failed = syncPath(path, fs::is_directory(fs::symlink_status(path, error)))) return failed;
  return syncPath(path.parent_path(), true);
}

std::optional<platform::Bundle> loadUpdateBundle(const fs::path& app) {
  const fs::path file = app / "Info.plist";
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
  const auto size = fs::file_size(file, error);
  if (error || size > kMaxInfoPlistBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string xml(kMaxInfoPlistBytes + 1, '\0');
  in.read(xml.data(), static_cast<std::streamsize>(xml.size()));
  xml.resize(static_cast<size_t>(in.gcount()));
  if (xml.size() > kMaxInfoPlistBytes) return std::nullopt;
  // Elements open with "<name", close with "</name" and may close themselves with "/>";
  // declarations, comments and processing instructions ("<!", "<?") do not nest.
  int depth = 0;
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const char next = at + 1 < xml.size() ? xml[at + 1] : '\0';
    if (next == '!' || next == '?') continue;
    if (next == '/') {
      depth = std::max(0, depth - 1);
      continue;
    }
    const size_t close = xml.find('>', at);
    if (close != std::string::npos && xml[close - 1] == '/') continue;
    if (++depth > kMaxInfoPlistDepth) return std::nullopt;
  }
  return platform::Bundle::fromXml(app, xml);
}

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
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  const std::string given(url);
  // Without a scheme of its own the text is no absolute URL (curl would guess one).
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, given.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  const bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host &&
                  *host;
  std::optional<std::string> result;
  // As written: curl gives the scheme in lower case.
  if (ok && scheme) result = given.substr(0, std::strlen(scheme));
  curl_free(scheme);
  curl_free(host);
  return result;
}

namespace {

// The folder when it is (or, with create, now is) a folder of this user's that nobody else may
// enter.
std::optional<fs::path> ownPrivateFolder(const fs::path& folder, bool create = true) {
  if (folder.empty() || !folder.is_absolute()) return std::nullopt;
  std::error_code ignored;
  if (create) fs::create_directories(folder.parent_path(), ignored);
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info{};
  // A link, someone else's folder or not a folder at all is never used.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return std::nullopt;
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

}  // namespace

std::variant<fs::path, UpdateError> privateTemporaryDirectory() {
  if (auto folder = ownPrivateFolder(xdg::cacheHome() / "sorim" / "update")) return *folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    if (auto folder = ownPrivateFolder(fs::path(runtime) / "sorim-update")) return *folder;
  // One name per user, so that every session of the user finds the same folder and lock; should
  // someone else have taken it, this user does not update.
  const char* configured = std::getenv("TMPDIR");
  const fs::path shared = configured && *configured && fs::path(configured).is_absolute()
                              ? fs::path(configured)
                              : fs::path("/tmp");
  if (auto folder = ownPrivateFolder(shared / ("sorim-update-" + std::to_string(::geteuid()))))
    return *folder;
  return UpdateError{text(Updater::kNoPrivateFolder)};
}

Updater::Updater(Environment environment)
    : env_(std::move(environment)),
      info_(env_.info),
      lastKeyAt_(env_.main.now()),
      cancellation_(std::make_shared<UpdateCancellation>()) {
  if (!env_.wallClock)
    env_.wallClock = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  if (!env_.exitProcess) env_.exitProcess = [] { std::exit(0); };
}

Updater::~Updater() {
  cancellation_->cancel();
  for (const auto& timer : timers_) timer.cancel();
}

SwapFileSystem& Updater::fileSystem() {
  return env_.fileSystem ? *env_.fileSystem : systemFileSystem_;
}

void Updater::start() {
  if (!info_.manifestURL || !timers_.empty()) return;
  recoverInterruptedSwap();
  timers_.push_back(env_.main.asyncAfter(kFirstCheckDelay, [this] { automaticCheck(); }));
  timers_.push_back(env_.main.repeating(kCheckInterval, [this] { automaticCheck(); }));
  timers_.push_back(env_.main.repeating(kInstallTickInterval, [this] { installWhenIdle(); }));
}

// A swap stopped half way leaves at most these beside the install: ".new" holding the new bundle
// (whole or in part) before the exchange, or the old one after it; ".previous" the one before;
// ".discarded" a backup being removed (whole or in part).
void Updater::recoverInterruptedSwap() {
  const fs::path current = env_.bundleDirectory;
  if (current.empty() || installProblem()) return;
  auto temporary = resolveTemporaryDirectory(env_.temporaryDirectory);
  if (std::holds_alternative<UpdateError>(temporary)) return;
  // A swap of another session may be under way; it finishes its own work.
  UpdateLock lock(std::get<fs::path>(temporary), nullptr);
  if (!lock.held()) return;
  SwapFileSystem& files = fileSystem();
  const fs::path incoming = hiddenSibling(current, ".new");
  const fs::path previous = hiddenSibling(current, ".previous");
  const fs::path discarded = hiddenSibling(current, ".discarded");
  std::error_code ignored;
  if (!fs::exists(fs::symlink_status(current, ignored)) &&
      fs::is_directory(fs::symlink_status(previous, ignored))) {
    if (!files.rename(previous, current))
      env_.log.write(text(kLogPrefix) + "이전 버전을 되살렸습니다");
  }
  (void)files.removeTree(discarded);
  if (!fs::exists(fs::symlink_status(incoming, ignored))) return;
  const auto installedBuild = buildOf(current);
  const auto incomingBuild = buildOf(incoming);
  if (installedBuild && incomingBuild && *incomingBuild < *installedBuild) {
    // The exchange happened: what waits there is the version before.
    if (auto error = keepAsPrevious(files, incoming, previous, discarded))
      env_.log.write(text(kLogPrefix) + "이전 버전을 보관하지 못했습니다: " + error.message());
    return;
  }
  (void)files.removeTree(incoming);
}

// Why this install cannot be replaced by the user running it; none when it can.
std::optional<std::string> Updater::installProblem() const {
  const fs::path& current = env_.bundleDirectory;
  struct stat bundle{}, folder{};
  if (::stat(current.c_str(), &bundle) != 0 || ::stat(current.parent_path().c_str(), &folder) != 0)
    return text(kCannotWriteInstall);
  if (bundle.st_uid != ::geteuid() || folder.st_uid != ::geteuid()) return text(kSystemWide);
  if (::access(current.c_str(), W_OK) != 0 || ::access(current.parent_path().c_str(), W_OK) != 0)
    return text(kCannotWriteInstall);
  return std::nullopt;
}

void Updater::stop() {
  exiting_ = true;
  cancellation_->cancel();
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
  // Nothing is downloaded that could not be verified or installed.
  std::optional<std::string> refusal;
  if (!env_.identity.isComplete()) refusal = text(kCannotReadOwnSignature);
  else if (auto problem = installProblem()) refusal = *problem;
  if (refusal) {
    env_.defaults.set(Settings::kUpdateLastChecked, platform::Date{env_.wallClock()});
    if (*refusal == kSystemWide) {
      setStatus(*refusal);
    } else {
      env_.log.write(text(kLogPrefix) + *refusal);
      setStatus(text(kCheckFailedPrefix) + *refusal);
    }
    if (report) report(statusText_);
    return;
  }
  checking_ = true;
  pendingReport_ = std::move(report);
  setStatus(text(kChecking));
  DownloadJob job{&env_.http,           &env_.log,     *info_.manifestURL,
                  info_.currentBuild,   env_.bundleDirectory, env_.identity,
                  env_.temporaryDirectory, cancellation_};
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
  // After stop() a result changes nothing: the process is on its way out.
  if (exiting_) {
    pendingReport_ = nullptr;
    return;
  }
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

// Copy beside, check again, write to disk, exchange in one step, keep the old one beside: at
// every point the install path holds a whole bundle.
void Updater::swap(const StagedUpdate& stagedUpdate) {
  if (exiting_) return;
  const StagedUpdate staged = stagedUpdate;  // staged_ is cleared below
  auto fail = [&](const std::string& description) {
    staged_.reset();
    (void)fileSystem().removeTree(staged.app.parent_path());
    env_.log.write(text(kLogPrefix) + "교체 실패 " + description);
    setStatus(text(kInstallFailedPrefix) + description);
  };
  auto temporary = resolveTemporaryDirectory(env_.temporaryDirectory);
  if (auto* error = std::get_if<UpdateError>(&temporary)) return fail(error->message);
  // Another session checks or swaps: this one tries again at the next tick.
  UpdateLock lock(std::get<fs::path>(temporary), nullptr);
  if (!lock.held()) return;

  const fs::path current = env_.bundleDirectory;
  if (buildOf(current).value_or(info_.currentBuild) >= staged.manifest.build) {
    // Another session installed it (or something newer) meanwhile.
    staged_.reset();
    setStatus(text(kUpToDate));
    return;
  }
  if (auto problem = installProblem()) return fail(*problem);
  SwapFileSystem& files = fileSystem();
  const fs::path incoming = hiddenSibling(current, ".new");
  const fs::path previous = hiddenSibling(current, ".previous");
  const fs::path discarded = hiddenSibling(current, ".discarded");
  auto failAndClean = [&](const std::string& description) {
    (void)files.removeTree(incoming);
    fail(description);
  };
  if (auto error = files.removeTree(incoming)) return fail(error.message());
  std::error_code error = files.rename(staged.app, incoming);
  if (error == std::errc::cross_device_link) {
    (void)files.removeTree(incoming);
    error = files.copyTree(staged.app, incoming);
  }
  if (error) return failAndClean(error.message());
  // The staged bundle waited where the user could change it; what installs is what is checked
  // here, beside the install.
  if (auto failure = verifyRelease(incoming, staged.manifest, env_.identity, env_.log))
    return failAndClean(failure->message);
  if ((error = files.syncTree(incoming))) return failAndClean(error.message());
  // What a stopped swap left aside is nobody's backup; the backup itself stays until the exchange.
  if ((error = files.removeTree(discarded))) return failAndClean(error.message());
  if ((error = files.exchange(incoming, current))) return failAndClean(error.message());
  // The new bundle is in; the old one becomes the backup. Should this stop half way, the next
  // start finishes it.
  if ((error = keepAsPrevious(files, incoming, previous, discarded)))
    env_.log.write(text(kLogPrefix) + "이전 버전을 보관하지 못했습니다: " + error.message());
  (void)files.removeTree(staged.app.parent_path());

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
