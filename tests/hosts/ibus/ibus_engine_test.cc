// The IBus front end end to end: a private ibus-daemon, `sorim --register` against it, and a
// client input context that types into the engine the daemon started and sees what a user would
// see (committed text, preedit, auxiliary text, the menu as properties).
#include <gtest/gtest.h>
#include <ibus.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/defaults_store.h"
#include "platform/system_log.h"
#include "private_ibus.h"

namespace sorim {
namespace {

using testing::PrivateIBus;

const std::string kFallbackLine =
    "등록 0, 입력 소스를 찾지 못했습니다. 로그아웃 후 다시 로그인해 보세요.\n";

// What the application behind an input context shows.
struct Screen {
  std::string committed;
  int commits = 0;
  std::string preedit;
  bool preeditVisible = false;
  int preeditMode = -1;  // for a client that commits the preedit itself: the mode IBus sent
  std::string aux;
  bool auxVisible = false;
  IBusPropList* properties = nullptr;
  int propertyLists = 0;
  std::vector<std::pair<int, unsigned>> deletions;
  std::vector<std::string> order;  // "commit TEXT" and "forward KEYVAL", as they arrived
  ~Screen() {
    if (properties != nullptr) g_object_unref(properties);
  }
};

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The property with the key, searched in sub-menus too.
IBusProperty* findProperty(IBusPropList* list, const std::string& key) {
  if (list == nullptr) return nullptr;
  for (guint i = 0;; ++i) {
    IBusProperty* property = ibus_prop_list_get(list, i);
    if (property == nullptr) return nullptr;
    if (key == ibus_property_get_key(property)) return property;
    if (IBusProperty* inner = findProperty(ibus_property_get_sub_props(property), key)) return inner;
  }
}

std::string labelOf(IBusProperty* property) {
  IBusText* label = ibus_property_get_label(property);
  return label != nullptr ? ibus_text_get_text(label) : "";
}

class IBusEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ibus_ = new PrivateIBus;
    // A key in the engine's environment makes a correction engine usable: correction is on.
    environment_ = new testing::ScopedEnvironment;
    environment_->set("ANTHROPIC_API_KEY", "ibus-test-key");
    // Before any daemon runs: the component is written, the engine cannot be found yet.
    firstRegistration_ = PrivateIBus::run({SORIM_EXECUTABLE, "--register"}, &firstStatus_);
    // The next log-in: the daemon starts with the component path of the drop-in.
    std::ifstream dropIn(ibus_->configHome() / "environment.d" / "60-sorim-ibus.conf");
    std::string line;
    while (std::getline(dropIn, line)) {
      if (!line.starts_with("IBUS_COMPONENT_PATH=")) continue;
      componentPath_ = line.substr(std::string("IBUS_COMPONENT_PATH=").size());
      const auto open = componentPath_.find("${IBUS_COMPONENT_PATH:-");
      if (open != std::string::npos) {
        const std::string fallback = componentPath_.substr(open + 23, componentPath_.size() - open - 24);
        componentPath_ = componentPath_.substr(0, open) + fallback;
      }
    }
    ibus_init();
    startAndConnect();
  }

  // Starts the daemon and connects the bus to it.
  static void startAndConnect() {
    started_ = ibus_->start(componentPath_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started_ && std::chrono::steady_clock::now() < deadline) {
      bus_ = ibus_bus_new();
      if (ibus_bus_is_connected(bus_)) break;
      g_object_unref(bus_);
      bus_ = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  static void TearDownTestSuite() {
    if (bus_ != nullptr) g_object_unref(bus_);
    bus_ = nullptr;
    ibus_->stop();
    delete ibus_;
    ibus_ = nullptr;
    delete environment_;
    environment_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(started_) << ibus_->daemonLog();
    ASSERT_NE(bus_, nullptr) << ibus_->daemonLog();
  }

  void TearDown() override {
    if (context_ != nullptr) {
      ibus_proxy_destroy(IBUS_PROXY(context_));
      g_object_unref(context_);
      context_ = nullptr;
    }
  }

  // A focused input context of a GTK program with the sorim engine, ready to type. Each test
  // names another program: IBus moves one engine from context to context (its global engine),
  // and a new program starts in the automatic mode.
  void openContext(const std::string& program) {
    openClient("gtk3-im:" + program, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_AUXILIARY_TEXT |
                                         IBUS_CAP_FOCUS | IBUS_CAP_PROPERTY |
                                         IBUS_CAP_SURROUNDING_TEXT);
  }

  // The same for a client of another toolkit, named and capable as that toolkit's IBus module;
  // with commitsPreedit, it tells IBus that it commits the preedit itself, as GTK's module and
  // Qt's since 6.8 do (IBus then sends it the preedit with its mode and leaves a preedit still
  // shown to it).
  void openClient(const std::string& clientName, guint capabilities, bool focusAgain = false,
                  bool commitsPreedit = false) {
    context_ = ibus_bus_create_input_context(bus_, clientName.c_str());
    ASSERT_NE(context_, nullptr);
    ibus_input_context_set_capabilities(context_, capabilities);
    if (commitsPreedit) ibus_input_context_set_client_commit_preedit(context_, TRUE);
    g_signal_connect(context_, "update-preedit-text-with-mode",
                     G_CALLBACK(+[](IBusInputContext*, IBusText* text, guint, gboolean visible,
                                    guint mode, Screen* s) {
                       s->preedit = ibus_text_get_text(text);
                       s->preeditVisible = visible;
                       s->preeditMode = static_cast<int>(mode);
                     }),
                     &screen_);
    g_signal_connect(context_, "commit-text", G_CALLBACK(+[](IBusInputContext*, IBusText* text, Screen* s) {
                       s->committed += ibus_text_get_text(text);
                       ++s->commits;
                       s->order.push_back(std::string("commit ") + ibus_text_get_text(text));
                     }),
                     &screen_);
    g_signal_connect(context_, "update-preedit-text",
                     G_CALLBACK(+[](IBusInputContext*, IBusText* text, guint, gboolean visible, Screen* s) {
                       s->preedit = ibus_text_get_text(text);
                       s->preeditVisible = visible;
                     }),
                     &screen_);
    g_signal_connect(context_, "hide-preedit-text",
                     G_CALLBACK(+[](IBusInputContext*, Screen* s) { s->preeditVisible = false; }), &screen_);
    g_signal_connect(context_, "update-auxiliary-text",
                     G_CALLBACK(+[](IBusInputContext*, IBusText* text, gboolean visible, Screen* s) {
                       s->aux = ibus_text_get_text(text);
                       s->auxVisible = visible;
                     }),
                     &screen_);
    g_signal_connect(context_, "hide-auxiliary-text",
                     G_CALLBACK(+[](IBusInputContext*, Screen* s) { s->auxVisible = false; }), &screen_);
    g_signal_connect(context_, "register-properties",
                     G_CALLBACK(+[](IBusInputContext*, IBusPropList* list, Screen* s) {
                       if (s->properties != nullptr) g_object_unref(s->properties);
                       s->properties = static_cast<IBusPropList*>(g_object_ref(list));
                       ++s->propertyLists;
                     }),
                     &screen_);
    g_signal_connect(context_, "forward-key-event",
                     G_CALLBACK(+[](IBusInputContext*, guint keyval, guint, guint state, Screen* s) {
                       if ((state & IBUS_RELEASE_MASK) == 0) {
                         s->order.push_back("forward " + std::to_string(keyval));
                       }
                     }),
                     &screen_);
    g_signal_connect(context_, "delete-surrounding-text",
                     G_CALLBACK(+[](IBusInputContext*, gint offset, guint count, Screen* s) {
                       s->deletions.emplace_back(offset, count);
                     }),
                     &screen_);
    ibus_input_context_focus_in(context_);
    // The daemon starts the engine process on first use; wait until the context has it.
    std::string engine = engineName();
    if (engine != "sorim") {
      const std::string refused = sorim::testing::selectEngine(bus_, "sorim");
      ASSERT_EQ(refused, "") << ibus_->daemonLog();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (engine != "sorim" && std::chrono::steady_clock::now() < deadline) {
      if (IBusEngineDesc* desc = ibus_input_context_get_engine(context_)) {
        engine = ibus_engine_desc_get_name(desc);
        g_object_unref(desc);
      }
      if (engine != "sorim") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(engine, "sorim") << ibus_->daemonLog();
    // The daemon learns that the engine wants client names only after its first focus, which
    // comes without one: with focusAgain the focus comes again, with the name the engine treats
    // clients by (a test run alone may hold the engine's first focus).
    if (focusAgain) {
      ibus_input_context_focus_out(context_);
      ibus_input_context_focus_in(context_);
    }
    settle();
  }

  std::string engineName() {
    std::string name;
    if (IBusEngineDesc* desc = ibus_input_context_get_engine(context_)) {
      name = ibus_engine_desc_get_name(desc);
      g_object_unref(desc);
    }
    return name;
  }

  // Lets every signal already sent reach the client (a round trip orders them).
  void settle() {
    if (IBusEngineDesc* desc = ibus_input_context_get_engine(context_)) g_object_unref(desc);
    drain();
  }

  // Presses and releases a key; whether the press was consumed.
  bool press(guint keyval, guint state = 0) {
    const bool consumed = ibus_input_context_process_key_event(context_, keyval, 0, state);
    ibus_input_context_process_key_event(context_, keyval, 0, state | IBUS_RELEASE_MASK);
    settle();
    return consumed;
  }

  void type(const std::string& text) {
    for (const char c : text) {
      const guint state = g_ascii_isupper(c) ? IBUS_SHIFT_MASK : 0;
      press(c == ' ' ? IBUS_KEY_space : static_cast<guint>(c), state);
    }
  }

  bool controlZ() {
    ibus_input_context_process_key_event(context_, IBUS_KEY_Control_L, 0, 0);
    const bool consumed = press(IBUS_KEY_z, IBUS_CONTROL_MASK);
    ibus_input_context_process_key_event(context_, IBUS_KEY_Control_L, 0,
                                         IBUS_CONTROL_MASK | IBUS_RELEASE_MASK);
    settle();
    return consumed;
  }

  void toggleKey() {
    ibus_input_context_process_key_event(context_, IBUS_KEY_Alt_R, 0, 0);
    ibus_input_context_process_key_event(context_, IBUS_KEY_Alt_R, 0,
                                         IBUS_MOD1_MASK | IBUS_RELEASE_MASK);
    settle();
  }

  // Waits (running the client's loop) until the condition holds; false on time out.
  template <typename Condition>
  bool waitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::optional<bool> storedBoolean(const std::string& key) {
    platform::CapturingLog log;
    platform::FileDefaultsStore defaults(ibus_->configHome() / "sorim" / "defaults.json", log);
    return defaults.boolean(key);
  }

  static inline testing::ScopedEnvironment* environment_ = nullptr;
  static inline PrivateIBus* ibus_ = nullptr;
  static inline IBusBus* bus_ = nullptr;
  static inline bool started_ = false;
  static inline std::string firstRegistration_;
  static inline int firstStatus_ = -1;
  static inline std::string componentPath_;

  IBusInputContext* context_ = nullptr;
  Screen screen_;
};

TEST_F(IBusEngineTest, RegistrationMakesTheEngineSelectableAndEnabled) {
  EXPECT_EQ(firstRegistration_, kFallbackLine);
  EXPECT_EQ(firstStatus_, 0);
  EXPECT_TRUE(componentPath_.ends_with(":/usr/share/ibus/component")) << componentPath_;

  // With the daemon of the next log-in running, registration finds the engine; twice is harmless.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    int status = -1;
    EXPECT_EQ(PrivateIBus::run({SORIM_EXECUTABLE, "--register"}, &status), "등록 완료\n");
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(PrivateIBus::run({"gsettings", "get", "org.freedesktop.ibus.general", "preload-engines"}),
            "['sorim']\n");
  EXPECT_NE(PrivateIBus::run({"ibus", "list-engine"}).find("  sorim - sorim"), std::string::npos);

  openContext("registration");  // selects the engine by name
}

TEST_F(IBusEngineTest, TypesMixedKoreanAndEnglish) {
  openContext("mixed");
  type("dkssudgktpdy hello APIfmf");
  EXPECT_EQ(screen_.preedit, "안녕하세요 hello API를");
  EXPECT_TRUE(screen_.preeditVisible);
  EXPECT_EQ(screen_.committed, "");  // correction is on: the sentence waits for its end

  // The application gets the Enter after the sentence: the engine commits, then sends the key on.
  EXPECT_TRUE(press(IBUS_KEY_Return));
  EXPECT_EQ(screen_.committed, "안녕하세요 hello API를");
  EXPECT_EQ(screen_.order, (std::vector<std::string>{"commit 안녕하세요 hello API를",
                                                      "forward " + std::to_string(IBUS_KEY_Return)}));
  EXPECT_FALSE(screen_.preeditVisible);
}

// Undo teaches the word to the user dictionary, which the later tests share: they type others.
TEST_F(IBusEngineTest, UndoesTheAutomaticDecision) {
  openContext("undo");
  type("dkssud ");
  EXPECT_EQ(screen_.preedit, "안녕 ");
  EXPECT_TRUE(controlZ());
  EXPECT_EQ(screen_.preedit, "dkssud ");
  EXPECT_EQ(screen_.committed, "");
}

// GTK 4's IBus module waits for the engine's answer with the commit already delivered, and a
// key sent back to it reaches only the input method again, never the widget: the Return that
// ends a sentence there is passed on, after its commit, instead of forwarded.
TEST_F(IBusEngineTest, Gtk4GetsTheReturnAfterTheCommitWithoutForwarding) {
  openClient("gtk4-im:notes", IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS | IBUS_CAP_SURROUNDING_TEXT);
  settle();
  type("dkssudgktpdy");
  EXPECT_FALSE(press(IBUS_KEY_Return));
  EXPECT_EQ(screen_.order, (std::vector<std::string>{"commit 안녕하세요"}));
}

// With correction off, Control+Z right after a word replaces it in a program that reports no
// text, where the deletion without reading arrives (Firefox); where it cannot (Chromium ignores
// it, XIM has none) the word stays as it is and the key goes no further, once.
TEST_F(IBusEngineTest, UndoReplacesTheWordWithoutSurroundingText) {
  {
    platform::CapturingLog log;
    platform::FileDefaultsStore(ibus_->configHome() / "sorim" / "defaults.json", log)
        .set("spell.enabled", false);
  }
  struct Row {
    std::string client;
    std::string keys;
    std::string typed;
    std::vector<std::pair<int, unsigned>> deletions;
    std::string afterUndo;
  };
  const Row rows[] = {
      {"gtk3-im:firefox-esr", "gksrnr ", "한국 ", {{-3, 3}}, "한국 gksrnr "},
      {"gtk3-im:chromium", "rkskek ", "가나다 ", {}, "가나다 "},
      {"xim", "rkskek ", "가나다 ", {}, "가나다 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.client);
    screen_ = {};
    openClient(row.client, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS);
    settle();
    type(row.keys);
    EXPECT_EQ(screen_.committed, row.typed);
    EXPECT_TRUE(controlZ());
    EXPECT_EQ(screen_.deletions, row.deletions);
    EXPECT_EQ(screen_.committed, row.afterUndo);
    EXPECT_FALSE(controlZ());  // the next one is the program's
    ibus_proxy_destroy(IBUS_PROXY(context_));
    g_object_unref(context_);
    context_ = nullptr;
  }
  platform::CapturingLog log;
  platform::FileDefaultsStore(ibus_->configHome() / "sorim" / "defaults.json", log)
      .remove("spell.enabled");
}

TEST_F(IBusEngineTest, EscapeSwitchesTheLanguageOfTheWord) {
  openContext("escape");
  type("gksrmf");
  EXPECT_EQ(screen_.preedit, "한글");
  EXPECT_TRUE(press(IBUS_KEY_Escape));
  EXPECT_EQ(screen_.preedit, "gksrmf");
}

TEST_F(IBusEngineTest, RightAltAloneTogglesTheMode) {
  openContext("toggle");
  // The fixed language is the opposite of the one the session shows now.
  toggleKey();
  EXPECT_TRUE(waitUntil([&] { return screen_.auxVisible; }));
  ASSERT_TRUE(screen_.aux == "A 영어 고정" || screen_.aux == "가 한글 고정") << screen_.aux;
  type("gksrmf");
  EXPECT_EQ(screen_.preedit, screen_.aux == "A 영어 고정" ? "gksrmf" : "한글");
  // The indicator goes away by itself.
  EXPECT_TRUE(waitUntil([&] { return !screen_.auxVisible; }));

  toggleKey();
  EXPECT_TRUE(waitUntil([&] { return screen_.auxVisible; }));
  EXPECT_EQ(screen_.aux, "가/A 자동");

  // A key pressed while it is held: its release does not toggle.
  ibus_input_context_process_key_event(context_, IBUS_KEY_Alt_R, 0, 0);
  press(IBUS_KEY_Left, IBUS_MOD1_MASK);
  ibus_input_context_process_key_event(context_, IBUS_KEY_Alt_R, 0,
                                       IBUS_MOD1_MASK | IBUS_RELEASE_MASK);
  settle();
  EXPECT_EQ(screen_.aux, "가/A 자동");
}

TEST_F(IBusEngineTest, FocusChangeCommitsTheMarkedTextOnce) {
  openContext("focus");
  type("rkskek");
  EXPECT_EQ(screen_.preedit, "가나다");
  ibus_input_context_focus_out(context_);
  settle();
  EXPECT_EQ(screen_.committed, "가나다");
  EXPECT_EQ(screen_.commits, 1);
  EXPECT_FALSE(screen_.preeditVisible);

  ibus_input_context_focus_in(context_);
  settle();
  EXPECT_FALSE(press(IBUS_KEY_space));  // nothing left: the space goes to the application
  EXPECT_EQ(screen_.committed, "가나다");
}

// Qt (its IBus module names every context "QIBusInputContext") keeps its own copy of the
// preedit. At a click or a focus change it commits that copy, reports the longer text and then
// resets the context; when the application resets the input method, Qt drops its copy and sends
// the same reset. The word reaches the document exactly once either way.
TEST_F(IBusEngineTest, QtResetKeepsTheWordAndQtsOwnCommitIsNotDoubled) {
  openClient("QIBusInputContext",
             IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS | IBUS_CAP_SURROUNDING_TEXT, true);
  IBusText* empty = ibus_text_new_from_string("");
  ibus_input_context_set_surrounding_text(context_, empty, 0, 0);
  type("rkskek");
  EXPECT_EQ(screen_.preedit, "가나다");

  // The application resets: the document is unchanged, the engine commits the word.
  ibus_input_context_reset(context_);
  settle();
  EXPECT_TRUE(waitUntil([&] { return screen_.commits == 1; }));
  EXPECT_EQ(screen_.committed, "가나다");
  EXPECT_FALSE(screen_.preeditVisible);

  // What the application holds now; then a click: Qt commits "라마" itself first.
  IBusText* before = ibus_text_new_from_string("가나다");
  ibus_input_context_set_surrounding_text(context_, before, 3, 3);
  type("fkak");
  EXPECT_EQ(screen_.preedit, "라마");
  IBusText* after = ibus_text_new_from_string("가나다라마");
  ibus_input_context_set_surrounding_text(context_, after, 5, 5);
  ibus_input_context_reset(context_);
  settle();
  EXPECT_FALSE(press(IBUS_KEY_space));  // nothing left: the space goes to the application
  EXPECT_EQ(screen_.committed, "가나다");
  EXPECT_EQ(screen_.commits, 1);
}

// Qt's IBus module since 6.8 tells IBus that it commits the preedit itself, and commits its copy
// at a click or a focus change only for a preedit shown in the commit mode (a preedit in the
// clear mode is dropped, and a commit of the engine after the reset would land in the field
// that took the focus). Such a Qt gets the commit mode; after its own commit the document holds
// the word and nobody commits it again.
TEST_F(IBusEngineTest, QtThatCommitsThePreeditItselfGetsTheCommitMode) {
  openClient("QIBusInputContext",
             IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS | IBUS_CAP_SURROUNDING_TEXT, true, true);
  IBusText* empty = ibus_text_new_from_string("");
  ibus_input_context_set_surrounding_text(context_, empty, 0, 0);
  type("rkskek");
  EXPECT_EQ(screen_.preedit, "가나다");
  EXPECT_EQ(screen_.preeditMode, IBUS_ENGINE_PREEDIT_COMMIT);

  // A click: Qt commits "가나다" itself, reports the longer text and resets.
  IBusText* after = ibus_text_new_from_string("가나다");
  ibus_input_context_set_surrounding_text(context_, after, 3, 3);
  ibus_input_context_reset(context_);
  settle();
  EXPECT_FALSE(press(IBUS_KEY_space));  // nothing left: the space goes to the application
  EXPECT_EQ(screen_.committed, "");
}

// GTK 4's IBus module (IBus 1.5.28 on) commits the word shown itself when the field resets the
// input method; at a click GTK 4 then puts the caret at the click counted without the word, that
// is before the word when the click was on it or after it. The caret goes back after the word
// (the word is taken out and committed again); a caret left in place, or elsewhere, stays.
TEST_F(IBusEngineTest, Gtk4CaretPutBeforeTheWordItsModuleTookGoesBackAfterIt) {
  struct Case {
    const char* name;
    const char* document;  // after the reset
    guint caret;
    std::vector<std::pair<int, unsigned>> deletions;
    std::string committed;
  };
  const Case cases[] = {
      {"a click on the word", "가나다", 0, {{0, 3}}, "가나다"},
      {"a reset by the application", "가나다", 3, {}, ""},
      {"a click into earlier text", "ab가나다", 1, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openClient("gtk4-im:caret", IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS | IBUS_CAP_SURROUNDING_TEXT,
               true, true);
    // IBus's client library sends surrounding text only once the engine has asked for it.
    ASSERT_TRUE(waitUntil([&] { return ibus_input_context_needs_surrounding_text(context_); }));
    const std::string before = c.document == std::string("ab가나다") ? "ab" : "";
    ibus_input_context_set_surrounding_text(context_, ibus_text_new_from_string(before.c_str()),
                                            static_cast<guint>(before.size()),
                                            static_cast<guint>(before.size()));
    type("rkskek");
    ASSERT_EQ(screen_.preedit, "가나다");
    ASSERT_EQ(screen_.preeditMode, IBUS_ENGINE_PREEDIT_COMMIT);
    // The module commits the word, reports it and resets; GTK 4 moves the caret.
    const guint end = static_cast<guint>(before.size()) + 3;
    ibus_input_context_set_surrounding_text(context_, ibus_text_new_from_string(c.document), end, end);
    ibus_input_context_reset(context_);
    settle();
    ibus_input_context_set_surrounding_text(context_, ibus_text_new_from_string(c.document),
                                            c.caret, c.caret);
    press(IBUS_KEY_space);  // answered by the engine after what it did at the report
    EXPECT_EQ(screen_.deletions, c.deletions);
    EXPECT_EQ(screen_.committed, c.committed);
    ibus_proxy_destroy(IBUS_PROXY(context_));
    g_object_unref(context_);
    context_ = nullptr;
    screen_ = Screen();
  }
}

// At a reset the engine commits the word shown only where the client's document shows it did
// not take it, and never where nothing can be shown: Firefox and VTE terminals report no
// surrounding text, and GTK has committed the word itself at the click that reset. LibreOffice
// reports the word shown as text one change late, and takes nothing itself at a click.
TEST_F(IBusEngineTest, ResetCommitsOnlyWhereTheDocumentShowsTheWordMissing) {
  constexpr guint kBase = IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS;
  struct Row {
    std::string client;
    guint capabilities;
    std::optional<std::string> reportedAfterTyping;  // the document the client reports then
    std::string committedAtReset;
  };
  const Row rows[] = {
      {"gtk3-im:firefox-esr", kBase, std::nullopt, ""},
      {"gtk3-im:vte", kBase, std::nullopt, ""},
      // The application's own reset: the document does not hold the word.
      {"gtk3-im:gedit", kBase | IBUS_CAP_SURROUNDING_TEXT, std::nullopt, "가나다"},
      // A click: GTK has committed the word and reported the longer text before the reset.
      {"gtk3-im:gedit", kBase | IBUS_CAP_SURROUNDING_TEXT, "가나다", ""},
      {"gtk3-im:soffice", kBase | IBUS_CAP_SURROUNDING_TEXT, "가나다", "가나다"},
      {"xim", IBUS_CAP_FOCUS, std::nullopt, "가나다"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.client + (row.reportedAfterTyping ? " reporting the word" : ""));
    openClient(row.client, row.capabilities, true, row.client.starts_with("gtk"));
    if ((row.capabilities & IBUS_CAP_SURROUNDING_TEXT) != 0) {
      ibus_input_context_set_surrounding_text(context_, ibus_text_new_from_string("."), 1, 1);
    }
    type("rkskek");
    if (row.reportedAfterTyping) {
      const std::string text = "." + *row.reportedAfterTyping;
      ibus_input_context_set_surrounding_text(context_, ibus_text_new_from_string(text.c_str()), 4, 4);
    }
    ibus_input_context_reset(context_);
    settle();
    if (!row.committedAtReset.empty()) {
      EXPECT_TRUE(waitUntil([&] { return screen_.commits > 0; }));
    }
    EXPECT_EQ(screen_.committed, row.committedAtReset);
    EXPECT_LE(screen_.commits, 1);
    EXPECT_FALSE(press(IBUS_KEY_space));  // nothing left: the space goes to the application
    EXPECT_EQ(screen_.committed, row.committedAtReset);
    TearDown();
    screen_.committed.clear();
    screen_.commits = 0;
  }
}

// Qt reports the focus out at a window switch when it has no focused object any more and drops
// whatever text comes then: Qt 6.4, and Qt 6.8, which commits its preedit itself everywhere else
// (and so IBus commits nothing at the focus out either). The word stays in the engine and is
// shown again when the field has the focus again; a field of another program in between does
// not get it.
TEST_F(IBusEngineTest, QtKeepsTheWordShownThroughAWindowSwitch) {
  constexpr guint kQt = IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS | IBUS_CAP_SURROUNDING_TEXT;
  for (const bool commitsPreedit : {false, true}) {
    SCOPED_TRACE(commitsPreedit ? "a Qt that commits its preedit itself" : "an older Qt");
    openClient("QIBusInputContext", kQt, true, commitsPreedit);
    type("rkskek");
    EXPECT_EQ(screen_.preedit, "가나다");
    ibus_input_context_focus_out(context_);
    settle();
    EXPECT_EQ(screen_.committed, "");
    ibus_input_context_focus_in(context_);
    settle();
    EXPECT_TRUE(waitUntil([&] { return screen_.preeditVisible && screen_.preedit == "가나다"; }));
    if (commitsPreedit) {
      EXPECT_EQ(screen_.preeditMode, IBUS_ENGINE_PREEDIT_COMMIT);
    }
    EXPECT_EQ(screen_.committed, "");
    EXPECT_TRUE(press(IBUS_KEY_Return));  // the word, then the Return sent on
    EXPECT_EQ(screen_.committed, "가나다");

    // Away to another program's field and back: the word comes when this field has the focus.
    type("fkak");
    EXPECT_EQ(screen_.preedit, "라마");
    ibus_input_context_focus_out(context_);
    settle();
    IBusInputContext* other = ibus_bus_create_input_context(bus_, "other");
    ibus_input_context_set_capabilities(other, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS);
    std::string otherCommitted;
    g_signal_connect(other, "commit-text", G_CALLBACK(+[](IBusInputContext*, IBusText* text, std::string* s) {
                       *s += ibus_text_get_text(text);
                     }),
                     &otherCommitted);
    ibus_input_context_focus_in(other);
    settle();
    ibus_input_context_focus_out(other);
    ibus_input_context_focus_in(context_);
    EXPECT_TRUE(waitUntil([&] { return screen_.committed == "가나다라마"; }));
    drain();
    EXPECT_EQ(otherCommitted, "");
    EXPECT_FALSE(press(IBUS_KEY_space));  // nothing left: the space goes to the application
    EXPECT_EQ(screen_.committed, "가나다라마");
    ibus_proxy_destroy(IBUS_PROXY(other));
    g_object_unref(other);
    TearDown();
    screen_ = Screen();
  }
}

// The first client after the engine starts comes without a name (IBus asks for names only
// after the first focus). Judged by its capabilities, a Qt program that is that client keeps its
// own commit at a click once: the preedit is in the clear mode, so IBus commits no second copy
// at the reset, and the document shows the engine that Qt took it.
TEST_F(IBusEngineTest, TheFirstClientWithoutANameDoesNotDoubleAtAClick) {
  g_object_unref(bus_);
  bus_ = nullptr;
  ibus_->stop();
  startAndConnect();
  ASSERT_TRUE(started_) << ibus_->daemonLog();
  ASSERT_NE(bus_, nullptr) << ibus_->daemonLog();
  openClient("QIBusInputContext", IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS | IBUS_CAP_SURROUNDING_TEXT);
  ibus_input_context_set_surrounding_text(context_, ibus_text_new_from_string("."), 1, 1);
  type("rkskek");
  EXPECT_EQ(screen_.preedit, "가나다");
  ibus_input_context_set_surrounding_text(context_, ibus_text_new_from_string(".가나다"), 4, 4);
  ibus_input_context_reset(context_);
  settle();
  EXPECT_FALSE(press(IBUS_KEY_space));  // nothing left: the space goes to the application
  EXPECT_EQ(screen_.committed, "");
}

// IBus tells the engine a client's capabilities only after its focus. Qt sends surrounding text
// only after the engine asked for it, so a Qt program that takes the focus straight from a
// client without surrounding text (a terminal over XIM) must still be asked.
TEST_F(IBusEngineTest, AsksForSurroundingTextOfAClientThatFollowsOneWithout) {
  openClient("xim", IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS);
  IBusInputContext* terminal = context_;
  context_ = nullptr;
  openClient("QIBusInputContext",
             IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS | IBUS_CAP_SURROUNDING_TEXT);
  EXPECT_TRUE(waitUntil([&] { return ibus_input_context_needs_surrounding_text(context_); }));
  ibus_proxy_destroy(IBUS_PROXY(terminal));
  g_object_unref(terminal);
}

TEST_F(IBusEngineTest, MenuActionChangesTheSettingAndTheMenu) {
  openContext("gedit");
  // The menu of this program arrives once the engine has seen the focus (the list IBus shows
  // first may still be the previous program's).
  ASSERT_TRUE(waitUntil([&] { return findProperty(screen_.properties, "sorim.item.33") != nullptr; }));
  IBusProperty* spelling = findProperty(screen_.properties, "sorim.item.1");
  ASSERT_NE(spelling, nullptr);
  EXPECT_EQ(labelOf(spelling), "맞춤법 교정");
  EXPECT_EQ(ibus_property_get_state(spelling), PROP_STATE_CHECKED);
  IBusProperty* onTab = findProperty(screen_.properties, "sorim.item.3");
  ASSERT_NE(onTab, nullptr);
  EXPECT_TRUE(ibus_property_get_sensitive(onTab));
  IBusProperty* modes = findProperty(screen_.properties, "sorim.section.0");
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(labelOf(modes), "입력 모드");
  IBusProperty* perApp = findProperty(screen_.properties, "sorim.item.33");
  ASSERT_NE(perApp, nullptr);
  EXPECT_EQ(labelOf(perApp), "    gedit에서는 항상 영어");

  const int lists = screen_.propertyLists;
  ibus_input_context_property_activate(context_, "sorim.item.1", PROP_STATE_UNCHECKED);
  ASSERT_TRUE(waitUntil([&] { return screen_.propertyLists > lists; }));
  EXPECT_EQ(storedBoolean("spell.enabled"), false);
  spelling = findProperty(screen_.properties, "sorim.item.1");
  ASSERT_NE(spelling, nullptr);
  EXPECT_EQ(ibus_property_get_state(spelling), PROP_STATE_UNCHECKED);
  onTab = findProperty(screen_.properties, "sorim.item.3");
  ASSERT_NE(onTab, nullptr);
  EXPECT_FALSE(ibus_property_get_sensitive(onTab));

  // With correction off each word reaches the application at its space.
  type("tkfkd ");
  EXPECT_EQ(screen_.committed, "사랑 ");

  // Control+Z replaces the word in the document when the text before the caret still matches
  // (the client reports it as surrounding text, which the engine asked for at focus-in).
  IBusText* around = ibus_text_new_from_string("사랑 ");
  ibus_input_context_set_surrounding_text(context_, around, 3, 3);
  settle();
  EXPECT_TRUE(controlZ());
  ASSERT_EQ(screen_.deletions.size(), 1u);
  EXPECT_EQ(screen_.deletions[0], (std::pair<int, unsigned>(-3, 3)));
  EXPECT_EQ(screen_.committed, "사랑 tkfkd ");
  // Nothing is left to undo: the next one goes to the application untouched.
  EXPECT_FALSE(controlZ());
  EXPECT_EQ(screen_.deletions.size(), 1u);
  EXPECT_EQ(screen_.committed, "사랑 tkfkd ");

  // Back to the default for the tests after this one.
  ibus_input_context_property_activate(context_, "sorim.item.1", PROP_STATE_CHECKED);
  EXPECT_TRUE(waitUntil([&] { return storedBoolean("spell.enabled") == true; }));
}

// The daemon, the engine and every helper are gone after stop(); the daemon then starts again
// for the tests that come after this one, in whatever order they run.
TEST_F(IBusEngineTest, StoppingLeavesNoProcessBehind) {
  openContext("leftovers");
  EXPECT_FALSE(ibus_->aliveProcesses().empty());
  // The engine's start-up time, for the record.
  const std::string log = ibus_->daemonLog();
  if (const auto at = log.find("sorim: ready"); at != std::string::npos) {
    std::cout << log.substr(at, log.find('\n', at) - at) << '\n';
  }
  TearDown();
  g_object_unref(bus_);
  bus_ = nullptr;
  ibus_->stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ibus_->aliveProcesses().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ibus_->aliveProcesses().empty());

  startAndConnect();
  ASSERT_TRUE(started_) << ibus_->daemonLog();
  ASSERT_NE(bus_, nullptr) << ibus_->daemonLog();
}

}  // namespace
}  // namespace sorim
