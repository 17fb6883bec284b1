#include "platform/defaults_store.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <future>
#include <thread>

#include "platform/bundle.h"
#include "platform/notification_center.h"
#include "tests/platform/without_privilege.h"
#include "tests/platform/counting_defaults.h"

namespace sorim::platform {
namespace {

class FileDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sorim-test-XXXXXX";
    // mkdtemp writes the final name into the array, which is why the pattern is a local array.
    dir_ = mkdtemp(pattern);
  }
  // Links inside the folder are removed themselves, not followed to their targets.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The names of the files in a folder that start with the prefix.
  std::vector<std::string> filesStartingWith(const std::filesystem::path& dir,
                                             const std::string& prefix) {
    // Folder order is unspecified, so callers rely on the number of names, or on the name when
    // there is exactly one.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().filename().string().starts_with(prefix))
        names.push_back(entry.path().filename().string());
    return names;
  }
  // Reads raw bytes, so that copies can be compared exactly. A file that cannot be opened reads as
  // "".
  static std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir_;
};

// Run against both kinds of store, so that they agree on types. It leaves every key but "b" set,
// and the file test reads "d" and "r" again afterwards.
void checkTypedReads(DefaultsStore& store) {
  store.set("b", true);
  store.set("i", int64_t{7});
  store.set("r", 2.5);
  store.set("s", std::string("x"));
  store.set("a", std::vector<std::string>{"p", "q"});
  // The half second would be lost by a store that kept whole seconds.
  store.set("d", Date{1700000000.5});
  EXPECT_EQ(store.boolean("b"), true);
  EXPECT_EQ(store.integer("i"), 7);
  EXPECT_EQ(store.real("r"), 2.5);
  // An integer can be read as a real, 7 as 7.0, but below the real 2.5 does not read as an
  // integer.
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
  // The "sorim" folder does not exist yet, so the first write has to create it.
  const auto path = dir_ / "sorim" / "defaults.json";
  {
    FileDefaultsStore store(path, log);
    checkTypedReads(store);
  }
  // The first store is gone by now, so these values can only come from the file.
  FileDefaultsStore again(path, log);
  EXPECT_EQ(again.date("d"), Date{1700000000.5});
  EXPECT_EQ(again.real("r"), 2.5);
  // Starting without a file is normal and is not reported.
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(FileDefaultsTest, FileIsReadAgainWhenAnotherWriterChangedIt) {
  CapturingLog log;
  const auto path = dir_ / "defaults.json";
  FileDefaultsStore reader(path, log), writer(path, log);
  EXPECT_EQ(reader.boolean("spell.enabled"), std::nullopt);
  writer.set("spell.enabled", false);
  EXPECT_EQ(reader.boolean("spell.enabled"), false);
  // A key the reader wrote itself, rewritten since by the other, reads as the other wrote it.
  reader.set("spell.chunkWords", int64_t{1});
  reader.waitForPendingWrite();
  EXPECT_EQ(writer.integer("spell.chunkWords"), 1);
  writer.set("spell.chunkWords", int64_t{3});
  writer.waitForPendingWrite();
  EXPECT_EQ(reader.integer("spell.chunkWords"), 3);
  EXPECT_TRUE(log.messages().empty());
}

// The reads of a batch (one key press) check the file once and see the settings as they were
// then; the first read after the batch sees another writer's change, as every read does outside
// one. Another thread's reads are not held to the batch.
TEST_F(FileDefaultsTest, ABatchOfReadsChecksTheFileOnce) {
  CapturingLog log;
  const auto path = dir_ / "defaults.json";
  sorim::testing::CountingDefaults reader(path, log);
  FileDefaultsStore writer(path, log);
  writer.set("a", true);
  {
    const DefaultsStore::ReadBatch batch(reader);
    EXPECT_EQ(reader.boolean("a"), true);
    const int64_t checked = reader.checks;
    writer.set("a", false);
    EXPECT_EQ(reader.boolean("a"), true);
    {
      const DefaultsStore::ReadBatch inner(reader);
      EXPECT_EQ(reader.string("b"), std::nullopt);
    }
    EXPECT_EQ(reader.integer("c"), std::nullopt);
    EXPECT_EQ(reader.checks, checked);
    std::thread([&] { EXPECT_EQ(reader.boolean("a"), false); }).join();
    EXPECT_EQ(reader.checks, checked + 1);
  }
  EXPECT_EQ(reader.boolean("a"), false);
  writer.set("a", true);
  const int64_t before = reader.checks;
  EXPECT_EQ(reader.boolean("a"), true);
  EXPECT_EQ(reader.boolean("a"), true);
  EXPECT_EQ(reader.checks, before + 2);
}

// A damaged file is read as far as it can be; what could not be read never turns a guarded
// choice back to its default; before a write replaces the file, its bytes are kept, one copy per
// version, none overwritten.
TEST_F(FileDefaultsTest, ADamagedFileIsReadAsFarAsItCanBeAndEachVersionIsKept) {
  const auto path = dir_ / "defaults.json";
  const FileDefaultsStore::Guarded guarded = {{"report.auto", false}};
  struct Row {
    const char* what;
    std::string text;
    std::optional<std::string> toggleKey;  // what an unrelated member reads as
  };
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const std::vector<Row> rows = {
      {"cut short", R"({"report.auto": false, "toggleKey": "off", "spell.engi)", "off"},
      {"a stray word", R"({"report.auto": false, oops, "toggleKey": "off"})", "off"},
      {"an invalid UTF-8 byte elsewhere",
       "{\"englishApps\": [\"com.\xff\"], \"report.auto\": false, \"toggleKey\": \"off\"}", "off"},
      {"the guarded value itself broken", R"({"report.auto": fals, "toggleKey": "off"})", "off"},
      {"nested too deep", R"({"a": )" + deep + R"(, "toggleKey": "off"})", "off"},
      {"not an object", "[1, 2]", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(path, std::ios::binary) << row.text;
    CapturingLog log;
    FileDefaultsStore store(path, log, 1.0, guarded);
    EXPECT_EQ(store.boolean("report.auto"), false);
    EXPECT_EQ(store.string("toggleKey"), row.toggleKey);
    store.set("protectCode", false);
    const auto copies = filesStartingWith(dir_, "defaults.json.corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(contentsOf(dir_ / copies[0]), row.text);
    FileDefaultsStore again(path, log);  // the file is whole now, and says the same
    EXPECT_EQ(again.boolean("report.auto"), false);
    EXPECT_EQ(again.string("toggleKey"), row.toggleKey);
    EXPECT_EQ(again.boolean("protectCode"), false);
    EXPECT_FALSE(log.messages().empty());
  }

  // Each damaged version gets a copy of its own; the same version found again adds none.
  for (const std::string text : {"first broken", "second broken", "first broken"}) {
    std::ofstream(path, std::ios::binary) << text;
    CapturingLog log;
    FileDefaultsStore(path, log).set("protectCode", true);
  }
  std::set<std::string> kept;
  for (const auto& name : filesStartingWith(dir_, "defaults.json.corrupt-"))
    kept.insert(contentsOf(dir_ / name));
  EXPECT_EQ(kept, (std::set<std::string>{rows.back().text, "first broken", "second broken"}));
}

TEST_F(FileDefaultsTest, ACorruptFileIsSetAsideOnceWhoeverFindsIt) {
  const auto path = dir_ / "defaults.json";
  // Over-deep nesting is corrupt too: it must neither crash a read nor a write.
  const std::string deep = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::ofstream(path) << deep;
  CapturingLog log;
  FileDefaultsStore first(path, log), second(path, log);  // as two processes would
  EXPECT_EQ(first.value("a"), std::nullopt);
  EXPECT_EQ(second.value("a"), std::nullopt);
  first.set("spell.enabled", false);
  second.set("protectCode", false);
  const auto aside = filesStartingWith(dir_, "defaults.json.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(contentsOf(dir_ / aside[0]), deep);
  EXPECT_EQ(FileDefaultsStore(path, log).boolean("spell.enabled"), false);
  EXPECT_EQ(FileDefaultsStore(path, log).boolean("protectCode"), false);
  EXPECT_TRUE(filesStartingWith(dir_, ".defaults.json.sorim-tmp-").empty());
}

TEST_F(FileDefaultsTest, InvalidUtf8IsStoredReplaced) {
  const auto path = dir_ / "defaults.json";
  CapturingLog log;
  FileDefaultsStore store(path, log);
  store.set("englishApps", std::vector<std::string>{"com.\xff.app", "ok"});
  store.set("bad\xc3key", std::string("\xe0\x80"));
  FileDefaultsStore again(path, log);
  EXPECT_EQ(again.stringArray("englishApps"),
            (std::vector<std::string>{"com.\xEF\xBF\xBD.app", "ok"}));
  EXPECT_EQ(again.value("bad\xEF\xBF\xBDkey").has_value(), true);
  EXPECT_TRUE(filesStartingWith(dir_, ".defaults.json.sorim-tmp-").empty());
  EXPECT_TRUE(log.messages().empty());
}

// Another process holds the lock and does not let go (stopped, say).
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& file) {
    auto lockPath = file;
    lockPath += ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Whether set() returned while the lock was held (the caller is the main thread: a key press,
// a menu click).
bool setsWithoutWaiting(DefaultsStore& store, std::string key, int64_t value, HeldLock& held) {
  auto setting = std::async(std::launch::async, [&] { store.set(key, value); });
  const bool finished = setting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  held.release();  // lets a stuck write go, so the test ends either way
  setting.wait();
  return finished;
}

TEST_F(FileDefaultsTest, ALockHeldTooLongKeepsTheValueInMemory) {
  const auto path = dir_ / "defaults.json";
  CapturingLog log;
  FileDefaultsStore store(path, log, 0.2);
  store.set("a", int64_t{1});
  {
    HeldLock held(path);
    auto setting = std::async(std::launch::async, [&] { store.set("b", int64_t{2}); });
    ASSERT_EQ(setting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    store.waitForPendingWrite();  // the background write gave up
  }
  EXPECT_EQ(store.integer("b"), 2);
  EXPECT_EQ(FileDefaultsStore(path, log).integer("b"), std::nullopt);  // not on disk yet
  EXPECT_EQ(log.messages().size(), 1u);
  // The next write that gets the lock takes the value kept in memory along.
  store.set("c", int64_t{3});
  FileDefaultsStore again(path, log);
  EXPECT_EQ(again.integer("a"), 1);
  EXPECT_EQ(again.integer("b"), 2);
  EXPECT_EQ(again.integer("c"), 3);
  // After a success, a new failure is told again.
  {
    HeldLock held(path);
    store.set("d", int64_t{4});
    store.waitForPendingWrite();
  }
  EXPECT_EQ(log.messages().size(), 2u);
}

// However long the store may wait for the lock, the caller does not: the value holds at once
// and reaches the disk once the other process lets go.
TEST_F(FileDefaultsTest, ACallerNeverWaitsForAnotherProcesssLock) {
  const auto path = dir_ / "defaults.json";
  CapturingLog log;
  FileDefaultsStore store(path, log, 3600);
  store.set("a", int64_t{1});
  HeldLock held(path);
  ASSERT_TRUE(setsWithoutWaiting(store, "b", 2, held));
  store.waitForPendingWrite();
  EXPECT_EQ(FileDefaultsStore(path, log).integer("b"), 2);
  EXPECT_EQ(FileDefaultsStore(path, log).integer("a"), 1);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(FileDefaultsTest, AWriteThatCannotReachTheDiskHoldsForTheProcess) {
  // A regular file stands where a folder is needed, so the path cannot be created even by root,
  // whom permissions would not stop.
  std::ofstream(dir_ / "file") << "not a folder";
  CapturingLog log;
  FileDefaultsStore store(dir_ / "file" / "defaults.json", log);
  store.set("spell.engine", std::string("openai"));
  store.set("installId", std::string("X"));
  // A removal has to hold in memory too, not only new values.
  store.remove("spell.engine");
  EXPECT_EQ(store.string("installId"), "X");
  EXPECT_EQ(store.string("spell.engine"), std::nullopt);
  EXPECT_EQ(log.messages().size(), 1u);  // reported once
}

TEST_F(FileDefaultsTest, ASymlinkedFileStaysALink) {
  std::filesystem::create_directory(dir_ / "dotfiles");
  std::ofstream(dir_ / "dotfiles" / "defaults.json") << "{\"toggleKey\": \"off\"}";
  // The link is relative, so it is resolved against its own folder, not the working directory.
  std::filesystem::create_symlink("dotfiles/defaults.json", dir_ / "defaults.json");
  CapturingLog log;
  FileDefaultsStore store(dir_ / "defaults.json", log);
  // Replacing the file at the link's own path would turn the link into a regular file, so the
  // write has to go to the link's target.
  store.set("protectCode", false);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "defaults.json"));
  // Opened through the target's path, to show that the new value went there and that the old one
  // was kept.
  FileDefaultsStore again(dir_ / "dotfiles" / "defaults.json", log);
  EXPECT_EQ(again.string("toggleKey"), "off");
  EXPECT_EQ(again.boolean("protectCode"), false);
}

// A defaults.json that links to anything but a regular file of this user is never renamed,
// replaced or written through: the settings live in memory, with one log line.
TEST_F(FileDefaultsTest, ALinkToWhatIsNotOurRegularFileIsLeftAlone) {
  const auto elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  struct Row {
    const char* what;
    std::function<std::filesystem::path()> target;
  };
  // The targets are made by functions, so each comes into being only when its row is reached.
  std::vector<Row> rows = {
      {"a named pipe",
       [&] {
         const auto pipe = elsewhere / "pipe";
         EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
         return pipe;
       }},
      {"a folder", [&] { return elsewhere; }},
  };
  // Only root can give a file to another user, so this row is left out for anyone else.
  if (::geteuid() == 0) {
    rows.push_back({"another user's file", [&] {
                      const auto file = elsewhere / "theirs.json";
                      std::ofstream(file) << R"({"theirs":true})";
                      EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                      return file;
                    }});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto link = dir_ / "defaults.json";
    // Removes the previous row's link but not its target; in the first row there is nothing to
    // remove.
    std::filesystem::remove(link);
    const auto target = row.target();
    const auto type = std::filesystem::status(target).type();
    // Only a regular file is read, since opening the pipe would wait for a writer.
    const std::string before = std::filesystem::is_regular_file(target) ? contentsOf(target) : "";
    std::filesystem::create_symlink(target, link);
    CapturingLog log;
    FileDefaultsStore store(link, log);
    // Two writes, so that the single log line expected below also shows that the second one is not
    // reported again.
    store.set("report.auto", false);
    store.set("spell.enabled", false);
    EXPECT_EQ(store.boolean("report.auto"), false);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
    EXPECT_EQ(std::filesystem::status(target).type(), type);
    if (!before.empty()) {
      EXPECT_EQ(contentsOf(target), before);
    }
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(filesStartingWith(dir_, ".defaults.json.").empty());
  }
}

// A defaults.json that cannot be read is never touched, and the guarded choices it may hold
// read as off, not as their defaults; other changes hold in memory. (Run as another user when
// root, who reads every file.)
TEST_F(FileDefaultsTest, AnUnreadableFileIsLeftAloneAndGuardedChoicesStayOff) {
  const auto path = dir_ / "defaults.json";
  const std::string own = R"({"report.auto":false,"spell.enabled":false})";
  std::ofstream(path) << own;
  const auto check = [&] {
    ::chmod(path.c_str(), 0);
    CapturingLog log;
    FileDefaultsStore store(path, log, 1.0, {{"report.auto", false}});
    bool ok = store.boolean("report.auto") == false && store.boolean("toggleKey") == std::nullopt;
    store.set("spell.enabled", true);
    ok = ok && store.boolean("spell.enabled") == true && !log.messages().empty() &&
         filesStartingWith(dir_, "defaults.json.corrupt-").empty() &&
         filesStartingWith(dir_, ".defaults.json.").empty();
    ::chmod(path.c_str(), 0600);
    return ok && contentsOf(path) == own;
  };
  EXPECT_TRUE(testing::holdsWithoutPrivilege(check, {dir_, path}));
}

// A damaged settings file behind a link (a dotfiles setup): the link keeps pointing at a file
// that holds what could be read and the change, and the original bytes are kept beside the link.
TEST_F(FileDefaultsTest, ADamagedFileBehindALinkStaysWhereTheLinkPoints) {
  std::filesystem::create_directory(dir_ / "dotfiles");
  const auto target = dir_ / "dotfiles" / "defaults.json";
  const std::string own = R"({"report.auto": false, "toggleKey": "off", oops})";
  std::ofstream(target) << own;
  std::filesystem::create_symlink(target, dir_ / "defaults.json");
  CapturingLog log;
  FileDefaultsStore store(dir_ / "defaults.json", log);
  store.set("protectCode", false);
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "defaults.json"), target);
  ASSERT_TRUE(std::filesystem::is_regular_file(target));
  FileDefaultsStore again(target, log);
  EXPECT_EQ(again.boolean("report.auto"), false);
  EXPECT_EQ(again.string("toggleKey"), "off");
  EXPECT_EQ(again.boolean("protectCode"), false);
  const auto copies = filesStartingWith(dir_, "defaults.json.corrupt-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(contentsOf(dir_ / copies[0]), own);
  EXPECT_TRUE(filesStartingWith(dir_ / "dotfiles", "defaults.json.").empty());
}

// What a write killed half way left behind goes at the first read, not at the next write.
TEST_F(FileDefaultsTest, AnEndedWritersTemporaryGoesAtTheFirstRead) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const auto orphan = dir_ / (".defaults.json.sorim-tmp-" + std::to_string(ended) + "-Ab12Cd");
  std::ofstream(orphan) << "{\"half";
  std::ofstream(dir_ / "defaults.json") << R"({"toggleKey": "off"})";
  CapturingLog log;
  FileDefaultsStore store(dir_ / "defaults.json", log);
  EXPECT_EQ(store.string("toggleKey"), "off");
  EXPECT_FALSE(std::filesystem::exists(orphan));
}

TEST_F(FileDefaultsTest, FoldersArePrivateAndPlantedLinksAreNotFollowed) {
  CapturingLog log;
  FileDefaultsStore store(dir_ / "a" / "b" / "defaults.json", log);
  store.set("k", true);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "a" / "b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A shared folder where someone else planted links to a file of ours.
  const auto shared = dir_ / "shared";
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  std::ofstream(dir_ / "precious") << "precious";
  std::filesystem::create_symlink(dir_ / "precious", shared / "defaults.json");
  std::filesystem::create_symlink(dir_ / "precious", shared / "defaults.json.lock");
  FileDefaultsStore planted(shared / "defaults.json", log);
  planted.set("k", true);
  EXPECT_EQ(planted.boolean("k"), true);  // kept in memory
  EXPECT_EQ(contentsOf(dir_ / "precious"), "precious");

  // A folder anyone may write to, with no link in it yet: a file there is not trusted, and
  // nothing is written there either (someone could swap it for a link at any time).
  const auto open = dir_ / "open";
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0777);
  std::ofstream(open / "defaults.json") << R"({"k": false})";
  FileDefaultsStore exposed(open / "defaults.json", log);
  EXPECT_EQ(exposed.boolean("k"), std::nullopt);
  exposed.set("k", true);
  exposed.waitForPendingWrite();
  EXPECT_EQ(exposed.boolean("k"), true);  // kept in memory
  EXPECT_EQ(contentsOf(open / "defaults.json"), R"({"k": false})");
  EXPECT_FALSE(std::filesystem::exists(open / "defaults.json.lock"));
}

TEST_F(FileDefaultsTest, TwoProcessesWritingDifferentKeysLoseNothing) {
  // Each write reads the file, adds its key and replaces the file; without the lock around all
  // of it, one process's replacement drops the keys that the other wrote in between. The two
  // start together so that their writes overlap from the first one.
  constexpr int kWrites = 100;
  const auto path = dir_ / "defaults.json";
  // Every write must get the lock, however busy the machine: the question here is whether a
  // write is lost, not how long a process waits.
  constexpr double kPatientLockWait = 60;
  // Returns the store's messages; an empty list means that no write was reported as failed.
  auto writeKeys = [&](const std::string& prefix) {
    CapturingLog log;
    FileDefaultsStore store(path, log, kPatientLockWait);
    for (int i = 0; i < kWrites; ++i) store.set(prefix + std::to_string(i), int64_t{i});
    return log.messages();
  };
  // The child waits on this pipe until the parent writes one byte. If the parent ends without
  // writing, the read returns 0 and the child exits with 1 instead of waiting for ever.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(start[1]);
    char go = 0;
    const bool started = ::read(start[0], &go, 1) == 1;
    _exit(started && writeKeys("child.").empty() ? 0 : 1);
  }
  ::close(start[0]);
  ASSERT_EQ(::write(start[1], "g", 1), 1);
  ::close(start[1]);
  EXPECT_EQ(writeKeys("parent."), std::vector<std::string>{}) << "a write failed";
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed in the child";

  CapturingLog log;
  // A new store reads the file as both processes left it: 200 keys, child.0 to child.99 and
  // parent.0 to parent.99.
  FileDefaultsStore store(path, log);
  std::vector<std::string> missing;
  for (int i = 0; i < kWrites; ++i) {
    for (const std::string prefix : {"child.", "parent."})
      if (store.integer(prefix + std::to_string(i)) != i) missing.push_back(prefix + std::to_string(i));
  }
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(missing.empty()) << missing.size() << " keys lost, among them " << missing.front();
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

  // The broken text replaces the whole file; loading it gives a bundle without values instead of
  // an error.
  std::ofstream(dir_ / "Info.plist") << "<plist><dict><key>broken";
  EXPECT_EQ(Bundle::load(dir_).identifier(), std::nullopt);
  // Found by fuzzing: a NUL inside a string or key made the plist library abort the process.
  for (const std::string& held :
       {std::string("<string>dev\0.sorim</string>", 27), std::string("<string>a&#0;b</string>"),
        std::string("<string>a&#x000;b</string>")}) {
    // The first string gives its length, 8 + 3 + 1 + 6 + 9 = 27, because it would otherwise end at
    // the NUL. The other two write the same character as a decimal and a hexadecimal reference.
    SCOPED_TRACE(held);
    EXPECT_EQ(Bundle::fromXml(dir_, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                    "<key>CFBundleIdentifier</key>" + held + "</dict></plist>")
                  .identifier(),
              std::nullopt);
  }
  EXPECT_EQ(Bundle::load(dir_ / "nowhere").identifier(), std::nullopt);
}

// Reads the real bundle of the build, so it passes only when Info.plist and the resources lie
// where Bundle::main() looks for them.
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
  // The callback captures only the counter; had it captured the owner, the owner could never
  // expire.
  center.addObserver("SorimUpdaterChanged", owner, [&] { ++calls; });
  center.post("SorimUpdaterChanged");
  center.post("Other");
  EXPECT_EQ(calls, 1);
  owner.reset();
  // The owner has expired, so the callback is not run, and afterwards its entry no longer counts
  // as an observer.
  center.post("SorimUpdaterChanged");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(center.observerCount("SorimUpdaterChanged"), 0u);
}

}  // namespace
}  // namespace sorim::platform
