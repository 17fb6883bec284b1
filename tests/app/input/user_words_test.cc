// The user dictionary file and the session's side of it: reading, writing, what sits in the
// file's place, locks, other processes, and the folder it lives in.
#include "app/input/user_words.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "engine/hangul/dubeolsik.h"
#include "engine/langid/engine.h"
#include "tests/app/input/controller_harness.h"
#include "tests/platform/without_privilege.h"
#include "text/utf8.h"

namespace sorim {
namespace {

using platform::KeyCode;

TEST(UserWordsTest, ReadsWritesAndTellsMissingFromUnreadable) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("sorim-user-words-" + std::to_string(::getpid())) / "nested";
  const auto file = folder / "user-words.txt";
  EXPECT_EQ(UserWords::read(file).status, UserWords::ReadStatus::missing);

  UserLexicon lexicon;
  lexicon.add("한국");
  lexicon.add("hello");
  ASSERT_TRUE(UserWords::save(lexicon, file));  // creates the folders
  const auto contents = UserWords::read(file);
  EXPECT_EQ(contents.status, UserWords::ReadStatus::ok);
  EXPECT_EQ(contents.lexicon, lexicon);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);

  std::filesystem::remove_all(folder.parent_path());
}


// A file near the size bound holds hundreds of thousands of words and reads whole. Here each
// Korean word of its second half displaces the English word typed by the same keys in its first
// half: a reader that takes displaced words out one at a time is quadratic on it.
TEST(UserWordsTest, AFileNearTheBoundReadsWhole) {
  constexpr size_t kPairs = 350000;
  std::vector<std::string> korean;
  std::string english, second;
  for (char32_t i = 0; korean.size() < kPairs; ++i) {
    std::string word;
    utf8::append(word, U'가' + i / 11172);
    utf8::append(word, U'가' + i % 11172);
    const auto keys = Dubeolsik::keys(word);
    ASSERT_TRUE(keys);
    // Keys without Shift, so that no two English words share a lower-case form.
    if (keys->find_first_of("QWERTOP") != std::string::npos) continue;
    english += *keys + "\n";
    second += word + "\n";
    korean.push_back(word);
  }
  const std::string text = english + second;
  ASSERT_LE(text.size(), UserWords::kMaxFileBytes);

  const auto folder = std::filesystem::temp_directory_path() /
                      ("sorim-user-words-large-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "user-words.txt";
  std::ofstream(file, std::ios::binary) << text;
  const auto contents = UserWords::read(file);
  EXPECT_EQ(contents.status, UserWords::ReadStatus::ok);
  EXPECT_TRUE(contents.lexicon.words() == korean);
  for (const size_t k : {size_t{0}, kPairs / 2, kPairs - 1}) {
    SCOPED_TRACE(korean[k]);
    EXPECT_EQ(contents.lexicon.language(*Dubeolsik::keys(korean[k])), Intent::korean);
  }
  std::filesystem::remove_all(folder);
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void typeKeys(testing::ControllerWorld& world, const std::string& keys) {
  for (char c : keys) {
    world.controller->handle({platform::EventType::keyDown, KeyCode::other, platform::Modifiers::none, std::string(1, c)},
                             world.client);
  }
}

// Forces the word being typed into English with Escape: the session learns it.
void forceEnglish(testing::ControllerWorld& world, const std::string& keys) {
  typeKeys(world, keys);
  world.controller->handle({platform::EventType::keyDown, KeyCode::escape, platform::Modifiers::none, "\x1b"}, world.client);
}

// What sits in the dictionary file's place must never crash, block or exhaust the input method:
// it reads as unreadable and is never replaced.
TEST(UserWordsTest, WhatIsNotARegularFileOfOursReadsAsUnreadable) {
  const auto elsewhere = std::filesystem::temp_directory_path() /
                         ("sorim-user-words-elsewhere-" + std::to_string(::getpid()));
  std::filesystem::create_directories(elsewhere);
  std::filesystem::path file;
  struct Row {
    const char* what;
    std::function<void()> make;
  };
  const Row rows[] = {
      {"a folder", [&] { std::filesystem::create_directory(file); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
      {"a link to a folder", [&] { std::filesystem::create_symlink(elsewhere, file); }},
      {"a file over the bound",
       [&] {
         std::ofstream(file) << "word\n";
         std::filesystem::resize_file(file, UserWords::kMaxFileBytes + 1);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    testing::ControllerWorld world(Engine::classifier(), false);
    file = world.context.userWordsFile;
    row.make();
    const auto type = std::filesystem::symlink_status(file).type();
    EXPECT_EQ(UserWords::read(file).status, UserWords::ReadStatus::unreadable);
    // The controller starts, learns a word, and leaves the thing in the file's place alone.
    world.controller->activateServer(world.client);
    forceEnglish(world, "rkskek");
    world.controller->commitComposition(world.client);
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), type);
    EXPECT_EQ(world.controller->unsavedWords(), std::vector<std::string>{"rkskek"});
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
  std::filesystem::remove_all(elsewhere);
}

// A file the user edited elsewhere: a byte-order mark before the first word, a line that is
// not UTF-8. The valid lines are read; a learned word is appended and every byte of the user's
// stays as it was.
TEST(UserWordsTest, TheValidLinesOfAnImperfectFileAreReadAndKept) {
  struct Row {
    const char* what;
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Row> rows = {
      {"a byte-order mark", "\xEF\xBB\xBFhello\nworld\n", {"hello", "world"}},
      {"a line that is not UTF-8", "hello\n\xc3 broken\nworld", {"hello", "world"}},
      {"both, and Windows line ends", "\xEF\xBB\xBF\xff\r\n한국\r\n", {"한국"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    testing::ControllerWorld world(Engine::classifier(), false);
    const auto file = world.context.userWordsFile;
    std::ofstream(file, std::ios::binary) << row.text;
    const UserWords::Contents contents = UserWords::read(file);
    EXPECT_EQ(contents.status, UserWords::ReadStatus::ok);
    EXPECT_EQ(contents.lexicon.words(), row.words);
    world.controller->activateServer(world.client);
    forceEnglish(world, "rkskek");
    world.controller->commitComposition(world.client);
    const std::string ended = row.text.ends_with('\n') ? row.text : row.text + "\n";
    EXPECT_EQ(fileText(file), ended + "rkskek\n");
    EXPECT_TRUE(world.controller->unsavedWords().empty());
    std::vector<std::string> expected = row.words;
    expected.push_back("rkskek");
    EXPECT_EQ(world.controller->buffer().session().userLexicon().words(), expected);
  }
}

// A folder that cannot be written: the learned words stay in memory and that they cannot be
// saved is said once, however many follow. (As another user when root, who writes anywhere.)
TEST(UserWordsTest, AReadOnlyFolderIsToldOnce) {
  testing::ControllerWorld world(Engine::classifier(), false);
  const auto check = [&] {
    ::chmod(world.folder.c_str(), 0555);
    world.controller->activateServer(world.client);
    for (const char* keys : {"rkskek", "dkssud", "rksk"}) {
      forceEnglish(world, keys);
      world.controller->commitComposition(world.client);
    }
    size_t told = 0;
    for (const auto& line : world.log.messages())
      if (line.find("저장하지 못합니다") != std::string::npos) ++told;
    ::chmod(world.folder.c_str(), 0700);
    return told == 1 && world.controller->unsavedWords().size() == 3 &&
           !std::filesystem::exists(world.context.userWordsFile);
  };
  EXPECT_TRUE(testing::holdsWithoutPrivilege(check, {world.folder}));
}

// Another process holds the dictionary's lock: the key that learned a word does not wait for
// it, and the word follows into the file once the lock is free, without another key.
TEST(UserWordsTest, ABusyLockNeverHoldsAKeyAndTheWordFollows) {
  testing::ControllerWorld world(Engine::classifier(), false);
  const auto file = world.context.userWordsFile;
  world.controller->activateServer(world.client);
  const auto lockFile = file.string() + ".lock";
  const int holder = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  forceEnglish(world, "rkskek");
  world.controller->commitComposition(world.client);
  EXPECT_EQ(world.controller->unsavedWords(), std::vector<std::string>{"rkskek"});
  ::close(holder);
  world.main.advance(1);
  EXPECT_TRUE(world.controller->unsavedWords().empty());
  EXPECT_NE(fileText(file).find("\nrkskek\n"), std::string::npos);
}

// Learned words reach the file at once (a word forced and committed by a focus change too), and
// adding them keeps every line of the user's own: comments and lines the parser rejects.
TEST(UserWordsTest, LearnedWordsAreMergedIntoTheUsersTextAtOnce) {
  testing::ControllerWorld world(Engine::classifier(), false);
  const auto file = world.context.userWordsFile;
  const std::string own =
      "# my words\nC++\nhello world\nabc1\ncafé\n日本\n  한국  \n\n# end";
  std::ofstream(file, std::ios::binary) << own;
  world.controller->activateServer(world.client);

  forceEnglish(world, "dkssud");
  world.controller->commitComposition(world.client);  // the focus goes elsewhere
  EXPECT_EQ(fileText(file), own + "\ndkssud\n");
  forceEnglish(world, "rkskek");
  world.controller->handle({platform::EventType::keyDown, KeyCode::space, platform::Modifiers::none, " "}, world.client);
  EXPECT_EQ(fileText(file), own + "\ndkssud\nrkskek\n");
  // Nothing is left beside the file but its lock.
  for (const auto& entry : std::filesystem::directory_iterator(world.folder)) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == "user-words.txt" || name == "user-words.txt.lock") << name;
  }
}

// The file is read again only when it changed; an edit by the user (or another process) is
// picked up at the next activation, and temporary files of interrupted saves are removed.
TEST(UserWordsTest, ReadAgainOnlyWhenTheFileChanged) {
  testing::ControllerWorld world(Engine::classifier(), false);
  const auto file = world.context.userWordsFile;
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const auto stale = world.folder / (".user-words.txt.sorim-tmp-" + std::to_string(ended) + "-Ab3xYz");
  std::ofstream(stale) << "cut off";
  const auto backup = world.folder / "user-words.txt.backup";  // the user's own copy
  std::ofstream(backup) << "hello\n";
  std::ofstream(file, std::ios::binary) << "hello\n";
  world.controller->activateServer(world.client);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(backup));
  const auto& lexicon = [&]() -> const UserLexicon& {
    return world.controller->buffer().session().userLexicon();
  };
  EXPECT_TRUE(lexicon().contains("hello"));

  // Same size, same time, same file: not read (its new word stays unknown).
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  {
    std::fstream inPlace(file, std::ios::in | std::ios::out | std::ios::binary);
    inPlace << "jello";
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  world.controller->activateServer(world.client);
  EXPECT_TRUE(lexicon().contains("hello"));

  std::ofstream(file, std::ios::binary) << "hello\nworld\n";
  world.controller->activateServer(world.client);
  EXPECT_TRUE(lexicon().contains("world"));
}

// Another process saved the dictionary since this session read it: the session's next save
// keeps that process's word in the file and in the session's own words, without an activation.
TEST(UserWordsTest, AnotherProcesssSaveReachesTheSessionWithItsNextSave) {
  testing::ControllerWorld world(Engine::classifier(), false);
  const auto file = world.context.userWordsFile;
  world.controller->activateServer(world.client);
  const auto& lexicon = [&]() -> const UserLexicon& {
    return world.controller->buffer().session().userLexicon();
  };
  // As another front end would: it knows only the file as it read it itself.
  const auto other = UserWords::addWords(file, {"rkskek"}, UserWords::read(file).stamp);
  ASSERT_TRUE(other.saved);
  EXPECT_FALSE(lexicon().contains("rkskek"));
  forceEnglish(world, "dkssud");
  world.controller->commitComposition(world.client);
  EXPECT_TRUE(world.controller->unsavedWords().empty());
  EXPECT_TRUE(lexicon().contains("dkssud"));
  EXPECT_TRUE(lexicon().contains("rkskek"));
  EXPECT_EQ(UserWords::read(file).lexicon, lexicon());
}

// Two processes of the user adding words to one file lose none of them.
TEST(UserWordsTest, TwoProcessesLoseNoWord) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("sorim-user-words-two-" + std::to_string(::getpid()));
  const auto file = folder / "user-words.txt";
  std::filesystem::create_directories(folder);
  constexpr int kWords = 60;
  std::vector<pid_t> children;
  for (const char* prefix : {"a", "b"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each process knows only what it read itself, as two front ends would.
      // A save that did not get the lock in time is tried again, as the controller does.
      platform::FileStamp known = UserWords::read(file).stamp;
      int failures = 0;
      for (int i = 0; i < kWords; ++i) {
        UserWords::AddResult result;
        for (int attempt = 0; attempt < 20 && !result.saved; ++attempt)
          result = UserWords::addWords(file, {prefix + std::string(i + 1, 'x')}, known);
        if (!result.saved) ++failures;
        known = result.stamp;
      }
      ::_exit(failures);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(UserWords::read(file).lexicon.words().size(), 2u * kWords);
  std::filesystem::remove_all(folder);
}

// Sets an environment variable for its lifetime, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(UserWordsTest, LivesInTheDataFolder) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/tmp/sorim-data");
    EXPECT_EQ(UserWords::filePath(), "/tmp/sorim-data/sorim/user-words.txt");
  }
  // A relative XDG_DATA_HOME is ignored.
  ScopedEnv data("XDG_DATA_HOME", "relative");
  ScopedEnv home("HOME", "/home/user");
  EXPECT_EQ(UserWords::filePath(), "/home/user/.local/share/sorim/user-words.txt");
}

}  // namespace
}  // namespace sorim
