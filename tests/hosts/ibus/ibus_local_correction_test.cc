// Correction on this machine, end to end: `sorim` started by a private ibus-daemon, no cloud key
// anywhere, a model server of our own on loopback. Tab sends the sentence to that server and
// shows its correction; every proxy variable points at a trap, so any request that tried to
// leave the machine through the usual route would be seen there.
#include <gtest/gtest.h>
#include <ibus.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/defaults_store.h"
#include "platform/system_log.h"
#include "private_ibus.h"
#include "tests/spell/fake_model_server.h"

namespace sorim {
namespace {

using testing::FakeModelServer;
using testing::LoopbackServer;
using testing::PrivateIBus;

struct Screen {
  std::string committed;
  std::string preedit;
  std::string engineSummary;  // the menu's engine line, in the last menu the engine registered
  int menus = 0;              // menus the engine registered
};

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::string engineOf(IBusInputContext* context) {
  std::string name;
  if (IBusEngineDesc* desc = ibus_input_context_get_engine(context)) {
    name = ibus_engine_desc_get_name(desc);
    g_object_unref(desc);
  }
  return name;
}

// The label of the menu's engine line, searched in sub-menus too.
std::string engineLine(IBusPropList* list) {
  for (guint i = 0; list != nullptr; ++i) {
    IBusProperty* property = ibus_prop_list_get(list, i);
    if (property == nullptr) break;
    if (std::string(ibus_property_get_key(property)) == "sorim.item.10") {
      IBusText* label = ibus_property_get_label(property);
      return label != nullptr ? ibus_text_get_text(label) : "";
    }
    if (auto inner = engineLine(ibus_property_get_sub_props(property)); !inner.empty()) return inner;
  }
  return "";
}

TEST(IBusLocalCorrectionTest, TabCorrectsThroughTheLocalServerWithNoCloudKey) {
  testing::ScopedEnvironment environment;
  for (const char* name : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY", "no_proxy",
                           "NO_PROXY"}) {
    environment.set(name, std::nullopt);
  }
  FakeModelServer server;
  server.setCorrect([](std::string text) {
    for (size_t at; (at = text.find("세여")) != std::string::npos;) text.replace(at, 6, "세요");
    return text;
  });
  LoopbackServer trap([](const LoopbackServer::Request&) {
    return LoopbackServer::Response{502, "", "text/plain"};
  });
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                           "all_proxy"}) {
    environment.set(name, trap.baseUrl());
  }

  PrivateIBus ibus;
  {
    platform::CapturingLog log;
    platform::FileDefaultsStore defaults(ibus.configHome() / "sorim" / "defaults.json", log);
    defaults.set("spell.local.url", server.url());
  }
  int status = -1;
  PrivateIBus::run({SORIM_EXECUTABLE, "--register"}, &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(ibus.start((ibus.dataHome() / "ibus" / "component").string() +
                         ":/usr/share/ibus/component"))
      << ibus.daemonLog();
  ibus_init();
  IBusBus* bus = nullptr;
  for (int attempt = 0; attempt < 300 && bus == nullptr; ++attempt) {
    bus = ibus_bus_new();
    if (ibus_bus_is_connected(bus)) break;
    g_object_unref(bus);
    bus = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(bus, nullptr) << ibus.daemonLog();

  IBusInputContext* context = ibus_bus_create_input_context(bus, "gtk3-im:local-correction");
  ASSERT_NE(context, nullptr);
  Screen screen;
  ibus_input_context_set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS |
                                                   IBUS_CAP_PROPERTY);
  g_signal_connect(context, "commit-text",
                   G_CALLBACK(+[](IBusInputContext*, IBusText* text, Screen* s) {
                     s->committed += ibus_text_get_text(text);
                   }),
                   &screen);
  g_signal_connect(context, "update-preedit-text",
                   G_CALLBACK(+[](IBusInputContext*, IBusText* text, guint, gboolean, Screen* s) {
                     s->preedit = ibus_text_get_text(text);
                   }),
                   &screen);
  g_signal_connect(context, "register-properties",
                   G_CALLBACK(+[](IBusInputContext*, IBusPropList* list, Screen* s) {
                     // IBus clears the menu with an empty list at every focus-out (and more
                     // than once); that list is IBus's, not the engine's.
                     if (ibus_prop_list_get(list, 0) == nullptr) return;
                     s->engineSummary = engineLine(list);
                     ++s->menus;
                   }),
                   &screen);
  ibus_input_context_focus_in(context);
  ASSERT_EQ(sorim::testing::selectEngine(bus, "sorim"), "") << ibus.daemonLog();
  const auto settle = [&] {
    engineOf(context);  // a round trip: every signal sent before it has arrived
    drain();
  };
  const auto press = [&](guint keyval) {
    const bool consumed = ibus_input_context_process_key_event(context, keyval, 0, 0);
    ibus_input_context_process_key_event(context, keyval, 0, IBUS_RELEASE_MASK);
    settle();
    return consumed;
  };
  // Signals are handled while waiting (the engine's menu comes after the daemon's own answers).
  const auto waitUntil = [&](const auto& done, std::chrono::steady_clock::time_point deadline) {
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    drain();
    return done();
  };
  const auto seconds = [](int n) { return std::chrono::steady_clock::now() + std::chrono::seconds(n); };
  ASSERT_TRUE(waitUntil([&] { return engineOf(context) == "sorim"; }, seconds(60)))
      << ibus.daemonLog();
  settle();

  // Activation asked the server in the background; the menu is drawn again when the answer is
  // in and at each focus-in, and its engine line then names the local model.
  const std::string local = "교정 AI: 자동 → tiny-ko · 이 컴퓨터에서 처리";
  const auto menuDeadline = seconds(60);
  while (screen.engineSummary != local && std::chrono::steady_clock::now() < menuDeadline) {
    ibus_input_context_focus_out(context);
    ibus_input_context_focus_in(context);
    waitUntil([&] { return screen.engineSummary == local; }, std::min(menuDeadline, seconds(2)));
  }
  ASSERT_EQ(screen.engineSummary, local)
      << "the engine line never named the local model (" << screen.menus << " menus)\n"
      << ibus.daemonLog();
  EXPECT_FALSE(server.requests("/v1/models").empty());

  for (const char c : std::string("dkssudgktpdu")) press(static_cast<guint>(c));
  EXPECT_EQ(screen.preedit, "안녕하세여");
  EXPECT_TRUE(press(IBUS_KEY_Tab)) << "the correction is shown first";
  EXPECT_EQ(screen.preedit, "안녕하세요");
  EXPECT_EQ(screen.committed, "");
  press(IBUS_KEY_Tab);  // commits; the Tab itself is forwarded to the application after the text
  EXPECT_EQ(screen.committed, "안녕하세요");

  const auto chats = server.requests("/v1/chat/completions");
  ASSERT_EQ(chats.size(), 1u);
  const auto body = nlohmann::json::parse(chats[0].body);
  EXPECT_EQ(body["model"], "tiny-ko");
  EXPECT_EQ(body["messages"][1]["content"], "<text>\n안녕하세여\n</text>");
  EXPECT_TRUE(trap.requests().empty()) << "a request went towards a proxy: "
                                       << trap.requests()[0].method << ' '
                                       << trap.requests()[0].path;

  ibus_proxy_destroy(IBUS_PROXY(context));
  g_object_unref(context);
  g_object_unref(bus);
  ibus.stop();
}

}  // namespace
}  // namespace sorim
