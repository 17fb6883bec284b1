#include "platform/defaults_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/bundle.h"
#include "platform/notification_center.h"

namespace sorim::platform {
namespace {

class FileDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sorim-test-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

void checkTypedReads(DefaultsStore& store) {
  store.set("b", true);
  store.set("i", int64_t{7});
  store.set("r", 2.5);
  store.set("s", std::string("x"));
  store.set("a", std::vector<std::string>{"p", "q"});
  store.set("d", Date{1700000000.5});
  EXPECT_EQ(store.boolean("b"), true);
  EXPECT_EQ(store.integer("i"), 7);
  EXPECT_EQ(store.real("r"), 2.5);
  EXPECT_EQ(store.real("i"), 7.0);
  EXPECT_EQ(store.string("s"), "x");
  EXPECT_EQ(store.stringArray("a"), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(store.date("d"), Date{1700000000.5});
  // Absent and another type both read as none.
  EXPECT_EQ(store.boolean("missing"), std::nullopt);
  EXPECT_EQ(store.boolean("s"), std::nullopt);
  EXPECT_EQ(store.integer("r"), std::nullopt);
  EXPECT_EQ(store.string("a"), std::nullopt);
  store.remove("b");
  EXPECT_EQ(store.value("b"), std::nullopt);
}

TEST(DefaultsStoreTest, MemoryTypedReads) {
  MemoryDefaultsStore store;
  checkTypedReads(store);
}

TEST_F(FileDefaultsTest, FileTypedReadsSurviveANewStore) {
  CapturingLog log;
  const auto path = dir_ / "sorim" / "defaults.json";
  {
    FileDefaultsStore store(path, log);
    checkTypedReads(store);
  }
  FileDefaultsStore again(path, log);
  EXPECT_EQ(again.date("d"), Date{1700000000.5});
  EXPECT_EQ(again.real("r"), 2.5);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(FileDefaultsTest, FileIsReadAgainWhenAnotherWriterChangedIt) {
  CapturingLog log;
  const auto path = dir_ / "defaults.json";
  FileDefaultsStore reader(path, log), writer(path, log);
  EXPECT_EQ(reader.boolean("spell.enabled"), std::nullopt);
  writer.set("spell.enabled", false);
  EXPECT_EQ(reader.boolean("spell.enabled"), false);
}

TEST_F(FileDefaultsTest, CorruptFileReadsAsEmptyAndIsKeptAside) {
  CapturingLog log;
  const auto path = dir_ / "defaults.json";
  std::ofstream(path) << "{\"spell.enabled\": false, broken";
  FileDefaultsStore store(path, log);
  EXPECT_EQ(store.boolean("spell.enabled"), std::nullopt);  // the caller's default applies
  store.set("protectCode", true);
  EXPECT_EQ(store.boolean("protectCode"), true);

  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (entry.path().filename().string().starts_with("defaults.json.corrupt-")) {
      ++aside;
      std::ifstream in(entry.path());
      std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(kept, "{\"spell.enabled\": false, broken");
    }
  }
  EXPECT_EQ(aside, 1);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_NE(log.messages()[0].find("corrupt"), std::string::npos);

  // A second corrupt version within the same second gets a copy of its own.
  std::ofstream(path) << "second broken";
  FileDefaultsStore again(path, log);
  EXPECT_EQ(again.boolean("protectCode"), std::nullopt);
  aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    if (entry.path().filename().string().starts_with("defaults.json.corrupt-")) ++aside;
  EXPECT_EQ(aside, 2);
}

TEST_F(FileDefaultsTest, TwoProcessesWritingDifferentKeysLoseNothing) {
  constexpr int kWrites = 1000;
  const auto path = dir_ / "defaults.json";
  auto writeKeys = [&](const std::string& prefix) {
    CapturingLog log;
    FileDefaultsStore store(path, log);
    for (int i = 0; i < kWrites; ++i) store.set(prefix + std::to_string(i), int64_t{i});
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeKeys("child.");
    _exit(0);
  }
  writeKeys("parent.");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  CapturingLog log;
  FileDefaultsStore store(path, log);
  int missing = 0;
  for (int i = 0; i < kWrites; ++i) {
    if (store.integer("child." + std::to_string(i)) != i) ++missing;
    if (store.integer("parent." + std::to_string(i)) != i) ++missing;
  }
  EXPECT_EQ(missing, 0);
}

TEST_F(FileDefaultsTest, BundleReadsInfoPlist) {
  std::ofstream(dir_ / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>dev.sorim.test</string>"
         "<key>Count</key><integer>42</integer></dict></plist>";
  const Bundle bundle = Bundle::load(dir_);
  EXPECT_EQ(bundle.identifier(), "dev.sorim.test");
  EXPECT_EQ(bundle.integer("Count"), 42);
  EXPECT_EQ(bundle.string("Count"), std::nullopt);  // another type
  EXPECT_EQ(bundle.string("Missing"), std::nullopt);
  EXPECT_EQ(bundle.resourcesDirectory(), dir_ / "Resources");

  std::ofstream(dir_ / "Info.plist") << "<plist><dict><key>broken";
  EXPECT_EQ(Bundle::load(dir_).identifier(), std::nullopt);
  EXPECT_EQ(Bundle::load(dir_ / "nowhere").identifier(), std::nullopt);
}

TEST(BundleTest, TheBuildIsLaidOutAsABundle) {
  const Bundle bundle = Bundle::main();
  EXPECT_EQ(bundle.identifier(), "dev.sorim.inputmethod");
  EXPECT_TRUE(bundle.string("InputMethodConnectionName").has_value());
  EXPECT_TRUE(std::filesystem::exists(bundle.resourcesDirectory() / "ko_suffix.txt"));
}

TEST(NotificationCenterTest, ObserversHoldTheirOwnersWeakly) {
  NotificationCenter center;
  int calls = 0;
  auto owner = std::make_shared<int>(0);
  center.addObserver("SorimUpdaterChanged", owner, [&] { ++calls; });
  center.post("SorimUpdaterChanged");
  center.post("Other");
  EXPECT_EQ(calls, 1);
  owner.reset();
  center.post("SorimUpdaterChanged");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(center.observerCount("SorimUpdaterChanged"), 0u);
}

}  // namespace
}  // namespace sorim::platform
