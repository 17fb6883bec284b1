// The Fcitx5 front end end to end, in process: a Fcitx5 instance with its test frontend and test
// UI (no display) loads the addon from the build tree; input contexts of named programs type into
// it and see what a user would see (commits, the preedit, the auxiliary text, the status-area
// menu).
#include <testfrontend_public.h>
#include <fcitx-utils/event.h>
#include <fcitx-utils/eventdispatcher.h>
#include <fcitx-utils/log.h>
#include <fcitx-utils/testing.h>
#include <fcitx/action.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <fcitx/instance.h>
#include <fcitx/menu.h>
#include <fcitx/statusarea.h>
#include <fcitx/userinterfacemanager.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/defaults_store.h"
#include "platform/system_log.h"

namespace sorim {
namespace {

namespace fs = std::filesystem;

// A step of the script and the seconds to let the loop run before the next one.
struct Step {
  std::string name;
  std::function<void()> run;
  double thenWait = 0;
};

class Fcitx5AddonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("sorim-fcitx5-test-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    fs::create_directories(home_ / "data");
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("SORIM_BUNDLE_DIR", SORIM_BUNDLE_DIR, 1);
    fcitx::setupTestingEnvironment(SORIM_BUILD_DIR, {"fcitx5/addon-lib"}, {"fcitx5/share/fcitx5"});
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the steps in order on the instance's loop, each after the previous one's wait.
  void runScript(std::vector<Step> steps) {
    char program[] = "sorim_fcitx5_tests";
    char disable[] = "--disable=all";
    char enable[] = "--enable=testfrontend,testui,testim,sorim";
    char* argv[] = {program, disable, enable};
    // Fcitx5's log (and the test frontend's account of each client call) is kept for the
    // assertions and shown when a step fails.
    fcitx::Log::setLogStream(fcitxLog_);
    struct RestoreLog {
      ~RestoreLog() { fcitx::Log::setLogStream(std::cerr); }
    } restoreLog;
    fcitx::Instance instance(3, argv);
    instance.addonManager().registerDefaultLoader(nullptr);
    instance_ = &instance;
    fcitx::EventDispatcher dispatcher;
    dispatcher.attach(&instance.eventLoop());
    auto commits = instance.watchEvent(
        fcitx::EventType::InputContextCommitString, fcitx::EventWatcherPhase::PostInputMethod,
        [this](fcitx::Event& event) {
          auto& commit = static_cast<fcitx::CommitStringEvent&>(event);
          committed_ += commit.text();
          ++commits_;
        });
    size_t next = 0;
    std::unique_ptr<fcitx::EventSourceTime> timer;
    std::function<void()> waitUntilStarted;
    std::function<void()> runNext = [&] {
      if (next == steps.size() || HasFatalFailure()) {
        instance.exit();
        return;
      }
      Step& step = steps[next++];
      SCOPED_TRACE(step.name);
      step.run();
      if (HasFailure()) std::cerr << "Fcitx5 log so far:\n" << fcitxLog_.str();
      timer = instance.eventLoop().addTimeEvent(
          CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + static_cast<uint64_t>(step.thenWait * 1e6),
          0, [&](fcitx::EventSourceTime*, uint64_t) {
            dispatcher.schedule(runNext);
            return true;
          });
    };
    dispatcher.schedule([&] {
      frontend_ = instance.addonManager().addon("testfrontend");
      ASSERT_NE(frontend_, nullptr);
      ASSERT_NE(instance.inputMethodEngine("sorim"), nullptr) << "the addon did not load";
      auto group = instance.inputMethodManager().currentGroup();
      group.inputMethodList().clear();
      group.inputMethodList().emplace_back("keyboard-us");
      group.inputMethodList().emplace_back("sorim");
      group.setDefaultInputMethod("sorim");
      instance.inputMethodManager().setGroup(group);
      // The addon loads its models when it is first selected, on a thread of its own: a first
      // context waits until its menu is there, with a key typed meanwhile, which must arrive.
      open("warm-up");
      type("rk");
      waitUntilStarted = [&] {
        if (instance.userInterfaceManager().lookupAction("sorim-mode") != nullptr) {
          EXPECT_EQ(preedit(), "가") << "the key typed while the models loaded";
          runNext();
          return;
        }
        timer = instance.eventLoop().addTimeEvent(
            CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + 20000, 0,
            [&](fcitx::EventSourceTime*, uint64_t) {
              dispatcher.schedule(waitUntilStarted);
              return true;
            });
      };
      waitUntilStarted();
    });
    instance.exec();
    ic_ = nullptr;
    instance_ = nullptr;
  }

  // A focused input context of the program with sorim as its input method.
  void open(const std::string& program,
            fcitx::CapabilityFlags flags = fcitx::CapabilityFlag::Preedit) {
    const auto uuid = frontend_->call<fcitx::ITestFrontend::createInputContext>(program);
    ic_ = instance_->inputContextManager().findByUUID(uuid);
    ASSERT_NE(ic_, nullptr);
    ic_->setCapabilityFlags(flags);
    ic_->focusIn();
    instance_->setCurrentInputMethod(ic_, "sorim", true);
    ASSERT_EQ(instance_->currentInputMethod(), "sorim");
    committed_.clear();
    commits_ = 0;
  }

  // Presses and releases a key; whether the press was consumed.
  bool press(const std::string& key) {
    const fcitx::Key parsed(key);
    fcitx::KeyEvent down(ic_, parsed, false);
    const bool consumed = ic_->keyEvent(down);
    fcitx::KeyEvent up(ic_, parsed, true);
    ic_->keyEvent(up);
    return consumed;
  }

  // A modifier alone: its press (state before it) and release (state with it).
  void tapModifier(const std::string& name, fcitx::KeyStates held) {
    fcitx::KeyEvent down(ic_, fcitx::Key(fcitx::Key::keySymFromString(name)), false);
    ic_->keyEvent(down);
    fcitx::KeyEvent up(ic_, fcitx::Key(fcitx::Key::keySymFromString(name), held), true);
    ic_->keyEvent(up);
  }

  void type(const std::string& text) {
    for (const char c : text) {
      const std::string name = c == ' ' ? "space" : std::string(1, c);
      press(g_ascii_isupper(c) ? "Shift+" + name : name);
    }
  }

  std::string preedit() const { return ic_->inputPanel().clientPreedit().toString(); }
  std::string aux() const { return ic_->inputPanel().auxUp().toString(); }
  std::string auxDown() const { return ic_->inputPanel().auxDown().toString(); }
  std::string panelPreedit() const { return ic_->inputPanel().preedit().toString(); }

  fcitx::Action* action(const std::string& name) {
    return instance_->userInterfaceManager().lookupAction(name);
  }

  std::optional<bool> storedBoolean(const std::string& key) {
    platform::CapturingLog log;
    platform::FileDefaultsStore defaults(home_ / "config" / "sorim" / "defaults.json", log);
    return defaults.boolean(key);
  }

  static bool g_ascii_isupper(char c) { return c >= 'A' && c <= 'Z'; }

  fs::path home_;
  std::ostringstream fcitxLog_;
  fcitx::Instance* instance_ = nullptr;
  fcitx::AddonInstance* frontend_ = nullptr;
  fcitx::InputContext* ic_ = nullptr;
  std::string committed_;
  int commits_ = 0;
};

TEST_F(Fcitx5AddonTest, TypesThroughTheAddonLikeAUser) {
  std::string shownMode;
  runScript({
      {"mixed sentence",
       [&] {
         open("mixed");
         type("dkssudgktpdy hello APIfmf");
         // No correction engine is usable here, so each word goes to the application at its
         // space, as with correction off.
         EXPECT_EQ(preedit(), "API를");
         EXPECT_EQ(committed_, "안녕하세요 hello ");
         EXPECT_FALSE(press("Return"));  // the application gets the Enter
         EXPECT_EQ(committed_, "안녕하세요 hello API를");
         EXPECT_EQ(preedit(), "");
       }},
      {"backspace and Escape",
       [&] {
         open("escape");
         type("gksrmf");
         EXPECT_EQ(preedit(), "한글");
         EXPECT_TRUE(press("BackSpace"));
         EXPECT_EQ(preedit(), "한그");
         type("f");
         EXPECT_TRUE(press("Escape"));
         EXPECT_EQ(preedit(), "gksrmf");
       }},
      {"right Alt alone fixes the language",
       [&] {
         open("toggle");
         type("rk");  // the session shows Korean now
         tapModifier("Alt_R", fcitx::KeyState::Alt);
         EXPECT_EQ(aux(), "A 영어 고정");
         type("gksrmf");
         EXPECT_EQ(preedit(), "rkgksrmf");  // the word being typed is English now
       },
       1.5},
      {"the indicator went away; the Hangul key toggles back, not Fcitx5's trigger",
       [&] {
         EXPECT_EQ(aux(), "");
         tapModifier("Hangul", fcitx::KeyStates());
         EXPECT_EQ(instance_->currentInputMethod(), "sorim");
         EXPECT_EQ(aux(), "가/A 자동");
       }},
      {"with another toggle key chosen the Hangul key is Fcitx5's trigger again",
       [&] {
         open("trigger");
         action("sorim-item-42")->activate(ic_);  // 사용 안 함
         tapModifier("Hangul", fcitx::KeyStates());
         EXPECT_EQ(instance_->currentInputMethod(), "keyboard-us");
         instance_->setCurrentInputMethod(ic_, "sorim", true);
         action("sorim-item-40")->activate(ic_);  // back to right Alt alone
       }},
      {"a client without preedit: the word in the panel, the indicator on its own line",
       [&] {
         open("xterm", fcitx::CapabilityFlags());
         type("gksrmf");
         tapModifier("Alt_R", fcitx::KeyState::Alt);
         EXPECT_EQ(panelPreedit(), "gksrmf");
         EXPECT_EQ(aux(), "");
         EXPECT_EQ(auxDown(), "A 영어 고정");
       }},
      {"focus out commits the preedit once",
       [&] {
         open("focus");
         type("rkskek");
         EXPECT_EQ(preedit(), "가나다");
         ic_->focusOut();
         EXPECT_EQ(committed_, "가나다");
         EXPECT_EQ(commits_, 1);
         EXPECT_EQ(preedit(), "");
         ic_->focusIn();
         EXPECT_FALSE(press("space"));  // nothing left: the space goes to the application
         EXPECT_EQ(committed_, "가나다");
       }},
      {"a click on the shown word commits it once",
       [&] {
         open("click");
         type("dkssud");
         EXPECT_EQ(preedit(), "안녕");
         fcitx::InvokeActionEvent click(fcitx::InvokeActionEvent::Action::LeftClick, 1, ic_);
         ic_->invokeAction(click);
         EXPECT_EQ(committed_, "안녕");
         EXPECT_EQ(commits_, 1);
         EXPECT_EQ(preedit(), "");
       }},
      {"the menu: per-program item, and an action turns correction off",
       [&] {
         open("gedit", fcitx::CapabilityFlags{fcitx::CapabilityFlag::Preedit,
                                              fcitx::CapabilityFlag::SurroundingText});
         fcitx::Action* perApp = action("sorim-item-33");
         ASSERT_NE(perApp, nullptr);
         EXPECT_EQ(perApp->shortText(ic_), "gedit에서는 항상 영어");
         // One top-level entry shows the mode and holds the menu, as a native engine's does.
         const auto top = ic_->statusArea().actions(fcitx::StatusGroup::InputMethod);
         ASSERT_EQ(top.size(), 1U);
         EXPECT_EQ(top[0], action("sorim-mode"));
         EXPECT_EQ(top[0]->shortText(ic_), "가/A");
         ASSERT_NE(top[0]->menu(), nullptr);
         // An item that cannot be chosen says so in the label both the panel and the tray draw;
         // no label holds the panels' field mark ':'.
         fcitx::Action* engineLine = action("sorim-item-10");
         ASSERT_NE(engineLine, nullptr);
         EXPECT_EQ(engineLine->shortText(ic_).find(':'), std::string::npos);
         EXPECT_TRUE(engineLine->shortText(ic_).ends_with("(사용할 수 없음)"));
         fcitx::Action* modes = action("sorim-section-0");
         ASSERT_NE(modes, nullptr);
         ASSERT_NE(modes->menu(), nullptr);
         EXPECT_EQ(modes->shortText(ic_), "입력 모드");
         // The panels draw no checked state, and the tray draws every checkable action as a
         // radio item: an item that is on shows the check-mark icon instead.
         fcitx::Action* spelling = action("sorim-item-1");
         ASSERT_NE(spelling, nullptr);
         EXPECT_FALSE(spelling->isCheckable());
         EXPECT_EQ(spelling->icon(ic_), "sorim-checked");
         EXPECT_EQ(action("sorim-item-30")->icon(ic_), "sorim-checked");  // 자동, chosen
         EXPECT_EQ(action("sorim-item-31")->icon(ic_), "");
         // The input method's own entry (the panel's and the tray's icon) shows the mode.
         EXPECT_EQ(instance_->inputMethodLabel(ic_), "가/A");
         EXPECT_EQ(instance_->inputMethodIcon(ic_), "sorim-mode-automatic");
         spelling->activate(ic_);
         EXPECT_EQ(storedBoolean("spell.enabled"), false);
         action("sorim-item-31")->activate(ic_);  // 한글 고정
       }},
      {"the menu was rebuilt after the action; Control+Z undoes in the document",
       [&] {
         fcitx::Action* spelling = action("sorim-item-1");
         ASSERT_NE(spelling, nullptr);
         EXPECT_EQ(spelling->icon(ic_), "");
         EXPECT_EQ(action("sorim-mode")->shortText(ic_), "가");
         EXPECT_EQ(action("sorim-mode")->icon(ic_), "sorim-mode-korean");
         EXPECT_EQ(action("sorim-item-31")->icon(ic_), "sorim-checked");
         EXPECT_EQ(instance_->inputMethodLabel(ic_), "가");
         EXPECT_EQ(instance_->inputMethodIcon(ic_), "sorim-mode-korean");
         action("sorim-item-30")->activate(ic_);  // back to 자동
         // With correction off each word reaches the application at its space.
         type("tkfkd ");
         EXPECT_EQ(committed_, "사랑 ");
         ic_->surroundingText().setText("사랑 ", 3, 3);
         ic_->updateSurroundingText();
         EXPECT_TRUE(press("Control+z"));
         // The word is deleted from the document, then retyped (the test frontend logs what
         // the client is asked to do).
         EXPECT_NE(fcitxLog_.str().find("DeleteSurrounding: -3 3"), std::string::npos);
         EXPECT_EQ(committed_, "사랑 tkfkd ");
         // Back to the default.
         spelling->activate(ic_);
         EXPECT_EQ(storedBoolean("spell.enabled"), true);
       }},
      {"Control+Z where Fcitx5 holds no document: replaced before the caret, or declined",
       [&] {
         using Flag = fcitx::CapabilityFlag;
         struct Case {
           const char* program;
           fcitx::CapabilityFlags flags;
           bool replaced;
           // A word of its own: an undone word is learnt as English.
           std::string keys;
           std::string word;
         };
         const Case cases[] = {
             // A GTK field announces surrounding text; its module passes the deletion on.
             {"gtk-field", {Flag::Preedit, Flag::SurroundingText}, true, "dkssud", "안녕"},
             // A client without surrounding text may drop the deletion (XIM cannot delete).
             {"no-surrounding", {Flag::Preedit}, false, "tkfka", "사람"},
         };
         for (const Case& c : cases) {
           SCOPED_TRACE(c.program);
           open(c.program, c.flags);
           fcitxLog_.str("");
           type(c.keys + " ");
           ASSERT_EQ(committed_, c.word + " ");
           // The first Control+Z is the engine's either way: a declined one leaves the text
           // as it is rather than let the program's undo take the word away.
           EXPECT_TRUE(press("Control+z"));
           const bool deleted =
               fcitxLog_.str().find("DeleteSurrounding: -3 3") != std::string::npos;
           EXPECT_EQ(deleted, c.replaced);
           EXPECT_EQ(committed_, c.word + " " + (c.replaced ? c.keys + " " : ""));
         }
       }},
  });
}

TEST_F(Fcitx5AddonTest, ReportsProblemsInFcitx5sLog) {
  // Without its word lists the addon still types (letters as typed) and says why in the log a
  // Fcitx5 user reads.
  const fs::path empty = home_ / "empty-bundle";
  fs::create_directories(empty);
  setenv("SORIM_BUNDLE_DIR", empty.c_str(), 1);
  runScript({{"the problem is in Fcitx5's log", [&] {
                open("nolists");
                EXPECT_NE(fcitxLog_.str().find("Sorim: "), std::string::npos) << fcitxLog_.str();
              }}});
  setenv("SORIM_BUNDLE_DIR", SORIM_BUNDLE_DIR, 1);
}

}  // namespace
}  // namespace sorim
