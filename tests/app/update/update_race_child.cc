// One session of the two-session test: checks for the update served from two files, installs it
// when it can, and prints its final status, then its log lines, one a line.
//   update_race_child INSTALL_DIR PRIVATE_DIR MANIFEST_FILE ARCHIVE_FILE TEAM PUBLIC_KEY_BASE64
#include <chrono>
#include <iostream>

#include "app/update/bundle_signature.h"
#include "app/update/updater.h"
#include "tests/app/update/update_test_support.h"

int main(int argc, char** argv) {
  using namespace sorim;
  if (argc != 7) return 2;
  const auto publicKey = decodeBase64(argv[6]);
  if (!publicKey) return 2;
  testing::FakeHttpClient http;
  const std::string manifest = testing::readFile(argv[3]);
  const auto parsed = parseManifest(manifest);
  if (!parsed) return 2;
  http.serve("https://updates.example/manifest.json", manifest);
  http.serve(parsed->url, testing::readFile(argv[4]));

  platform::ManualMainQueue queue;
  platform::ThreadPool pool(1);
  platform::MemoryDefaultsStore defaults;
  platform::CapturingLog log;
  platform::NotificationCenter notifications;
  UpdateBundleInfo info;
  info.manifestURL = "https://updates.example/manifest.json";
  info.currentVersion = "1.0";
  info.currentBuild = 1;
  bool exited = false;
  Updater updater({.main = queue, .pool = pool, .http = http, .defaults = defaults, .log = log,
                   .notifications = notifications, .bundleDirectory = argv[1], .info = info,
                   .identity = {argv[5], *publicKey}, .temporaryDirectory = argv[2],
                   .exitProcess = [&] { exited = true; }});
  updater.start();
  updater.check(true);
  // The install ticks come every 30 s of the queue's time; a session that lost the lock waits
  // for the next one.
  for (int tick = 0; tick < 200 && !exited; ++tick) {
    while (updater.checking()) queue.waitForWork(std::chrono::seconds(20));
    if (!updater.stagedManifest() && !updater.checking() && tick > 0) {
      queue.advance(1);
      break;
    }
    queue.advance(30);
  }
  std::cout << updater.statusText() << '\n';
  for (const auto& line : log.messages()) std::cout << line << '\n';
  return 0;
}
