// A client of a running Fcitx5 daemon's D-Bus frontend, as a toolkit's input module is: it makes
// an input context for a program, selects an input method, types a text key by key and prints
// what the application would see. With --rounds it types the text that many times and reports
// the round trip of each key press (the D-Bus call until the daemon's answer).
//   fcitx5_dbus_client --im sorim --type "dkssud " [--expect-commit "안녕 "] [--rounds 20]
// In the text, {F9}, {Hanja} and {Escape} press those keys, and {Candidates} waits until a
// candidate list has been sent. With --expect-candidate the client
// draws the input panel itself (as a Wayland input module does) and the candidate list Fcitx5
// sends it must at some point begin with that entry.
// Exit status: 0 as expected, 1 otherwise, 77 when no daemon answers.
#include <gio/gio.h>

#include <algorithm>
#include <clocale>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kService = "org.fcitx.Fcitx5";
constexpr guint64 kCapabilityPreedit = 1ULL << 1;
constexpr guint64 kCapabilityFormattedPreedit = 1ULL << 4;
constexpr guint64 kCapabilityClientSideInputPanel = 1ULL << 39;

struct Seen {
  std::string committed;
  std::string preedit;
  std::vector<std::string> firstCandidates;  // the first entry of each candidate list sent
};

// Blocks for up to 5 s and returns a reply the caller must unref, or null after printing the
// error. A floating parameters value is consumed by the call. Without auto-start, an absent daemon
// is an error instead of being launched. When replyType is given, a reply of another type is an
// error too.
GVariant* call(GDBusConnection* bus, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType = nullptr) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, path.c_str(), interface, method, parameters,
      replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
      nullptr, &error);
  if (error != nullptr) {
    std::cerr << method << ": " << error->message << '\n';
    g_error_free(error);
  }
  return reply;
}

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
              GVariant* parameters, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  if (std::strcmp(name, "CommitString") == 0) {
    const gchar* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    seen->committed += text;
  } else if (std::strcmp(name, "UpdateFormattedPreedit") == 0) {
    GVariantIter* parts = nullptr;
    gint cursor = 0;
    g_variant_get(parameters, "(a(si)i)", &parts, &cursor);
    std::string preedit;
    const gchar* text = nullptr;
    gint format = 0;
    while (g_variant_iter_next(parts, "(&si)", &text, &format)) preedit += text;
    g_variant_iter_free(parts);
    seen->preedit = preedit;
  } else if (std::strcmp(name, "UpdateClientSideUI") == 0) {
    GVariantIter* candidates = nullptr;
    g_variant_get(parameters, "(@a(si)i@a(si)@a(si)a(ss)iibb)", nullptr, nullptr, nullptr,
                  nullptr, &candidates, nullptr, nullptr, nullptr, nullptr);
    const gchar* label = nullptr;
    const gchar* text = nullptr;
    if (g_variant_iter_next(candidates, "(&s&s)", &label, &text)) {
      seen->firstCandidates.push_back(text);
    }
    g_variant_iter_free(candidates);
  }
}

// Signals reach onSignal only when the default main context is iterated, which the synchronous
// calls do not do. FALSE keeps this from blocking: it handles what is ready and returns.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Keysyms of printable ASCII equal the character codes. The step through unsigned char keeps a
// byte above 0x7F from being sign-extended into a huge value.
guint keysymOf(char c) { return c == ' ' ? 0x20 : static_cast<guint>(static_cast<unsigned char>(c)); }

// Stands for {Candidates} among the keys.
constexpr guint kWaitForCandidates = 0;

// The keys of the text: a character a key, and the named keys in braces.
std::vector<std::pair<guint, guint>> keysOf(const char* text) {
  static const std::pair<const char*, guint> kNamed[] = {{"{F9}", 0xffc6},
                                                         {"{Hanja}", 0xff34},
                                                         {"{Escape}", 0xff1b},
                                                         {"{Candidates}", kWaitForCandidates}};
  std::vector<std::pair<guint, guint>> keys;
  for (const char* c = text; *c != '\0';) {
    bool named = false;
    for (const auto& [name, keysym] : kNamed) {
      if (std::strncmp(c, name, std::strlen(name)) == 0) {
        keys.emplace_back(keysym, 0U);
        c += std::strlen(name);
        named = true;
        break;
      }
    }
    if (named) continue;
    keys.emplace_back(keysymOf(*c), (*c >= 'A' && *c <= 'Z') ? 1U : 0U);
    ++c;
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  // The texts on the command line are in the locale's encoding (UTF-8 in the tests).
  std::setlocale(LC_ALL, "");
  gchar* im = nullptr;
  gchar* text = nullptr;
  gchar* expectCommit = nullptr;
  gchar* expectPreedit = nullptr;
  gchar* expectCandidate = nullptr;
  gint rounds = 0;
  GOptionEntry entries[] = {
      {"im", 0, 0, G_OPTION_ARG_STRING, &im, "input method to select", "NAME"},
      {"type", 0, 0, G_OPTION_ARG_STRING, &text, "text to type, key by key", "TEXT"},
      {"expect-commit", 0, 0, G_OPTION_ARG_STRING, &expectCommit, "committed text", "TEXT"},
      {"expect-preedit", 0, 0, G_OPTION_ARG_STRING, &expectPreedit, "preedit at the end", "TEXT"},
      {"expect-candidate", 0, 0, G_OPTION_ARG_STRING, &expectCandidate,
       "first entry of a candidate list sent", "TEXT"},
      {"rounds", 0, 0, G_OPTION_ARG_INT, &rounds, "type the text this many times and time it",
       "N"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext* options = g_option_context_new(nullptr);
  g_option_context_add_main_entries(options, entries, nullptr);
  GError* error = nullptr;
  if (!g_option_context_parse(options, &argc, &argv, &error) || im == nullptr || text == nullptr) {
    std::cerr << (error != nullptr ? error->message : "--im and --type are needed") << '\n';
    return 2;
  }
  g_option_context_free(options);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::cerr << "no session bus: " << error->message << '\n';
    return 77;
  }
  // The daemon loads its addons (and the models) before it answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::optional<std::string> icPath;
  while (std::chrono::steady_clock::now() < deadline) {
    GVariant* created = g_dbus_connection_call_sync(
        bus, kService, "/org/freedesktop/portal/inputmethod", "org.fcitx.Fcitx.InputMethod1",
        "CreateInputContext", g_variant_new_parsed("([('program', 'smoke')],)"),
        G_VARIANT_TYPE("(oay)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (created != nullptr) {
      const gchar* path = nullptr;
      g_variant_get(created, "(&o@ay)", &path, nullptr);
      icPath = path;
      g_variant_unref(created);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!icPath) {
    std::cerr << "no Fcitx5 daemon answered\n";
    return 77;
  }
  Seen seen;
  g_dbus_connection_signal_subscribe(bus, nullptr, "org.fcitx.Fcitx.InputContext1", nullptr,
                                     icPath->c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                     &seen, nullptr);
  const char* ic = "org.fcitx.Fcitx.InputContext1";
  auto unref = [](GVariant* v) {
    if (v != nullptr) g_variant_unref(v);
  };
  guint64 capabilities = kCapabilityPreedit | kCapabilityFormattedPreedit;
  if (expectCandidate != nullptr) capabilities |= kCapabilityClientSideInputPanel;
  unref(call(bus, *icPath, ic, "SetCapability", g_variant_new("(t)", capabilities)));
  unref(call(bus, *icPath, ic, "FocusIn", nullptr));
  unref(call(bus, "/controller", "org.fcitx.Fcitx.Controller1", "SetCurrentIM",
             g_variant_new("(s)", im)));
  GVariant* current = call(bus, "/controller", "org.fcitx.Fcitx.Controller1",
                           "CurrentInputMethod", nullptr, "(s)");
  const gchar* currentName = "";
  if (current != nullptr) g_variant_get(current, "(&s)", &currentName);
  if (std::string(currentName) != im) {
    std::cerr << "the input method is " << currentName << ", not " << im << '\n';
    return 1;
  }
  unref(current);

  std::vector<double> pressMicroseconds;
  const int times = std::max(1, rounds);
  for (int round = 0; round < times; ++round) {
    for (const auto& [keysym, state] : keysOf(text)) {
      if (keysym == kWaitForCandidates) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        drain();
        while (seen.firstCandidates.empty() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          drain();
        }
        continue;
      }
      const auto start = std::chrono::steady_clock::now();
      unref(call(bus, *icPath, ic, "ProcessKeyEvent",
                 g_variant_new("(uuubu)", keysym, 0U, state, FALSE, 0U), "(b)"));
      pressMicroseconds.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
      unref(call(bus, *icPath, ic, "ProcessKeyEvent",
                 g_variant_new("(uuubu)", keysym, 0U, state, TRUE, 0U), "(b)"));
      drain();
    }
    if (round == 0 && rounds > 0) seen = Seen{};  // the first round warms the caches
  }
  // Keys that arrive while the engine still loads its models are kept and answered once it has
  // started: the answers may come after the last call returned.
  const auto candidateSeen = [&] {
    return expectCandidate == nullptr ||
           std::find(seen.firstCandidates.begin(), seen.firstCandidates.end(),
                     std::string(expectCandidate)) != seen.firstCandidates.end();
  };
  const auto settled = [&] {
    return (expectCommit == nullptr || seen.committed == expectCommit) &&
           (expectPreedit == nullptr || seen.preedit == expectPreedit) && candidateSeen();
  };
  const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  drain();
  while (!settled() && std::chrono::steady_clock::now() < waitUntil) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    drain();
  }
  std::cout << "commit: " << seen.committed << "\npreedit: " << seen.preedit << '\n';
  if (expectCandidate != nullptr) {
    std::cout << "candidate lists:";
    for (const auto& first : seen.firstCandidates) std::cout << " [" << first << "]";
    std::cout << '\n';
  }
  if (rounds > 0) {
    std::vector<double> timed(pressMicroseconds.begin() + static_cast<long>(std::strlen(text)),
                              pressMicroseconds.end());
    if (timed.empty()) timed = pressMicroseconds;
    std::sort(timed.begin(), timed.end());
    std::printf("%s key presses: %zu, median %.0f us, p90 %.0f us\n", im, timed.size(),
                timed[timed.size() / 2], timed[timed.size() * 9 / 10]);
  }
  unref(call(bus, *icPath, ic, "DestroyIC", nullptr));
  bool ok = true;
  if (expectCommit != nullptr && seen.committed != expectCommit) {
    std::cerr << "expected the commit \"" << expectCommit << "\"\n";
    ok = false;
  }
  if (!candidateSeen()) {
    std::cerr << "expected a candidate list from \"" << expectCandidate << "\"\n";
    ok = false;
  }
  if (expectPreedit != nullptr && seen.preedit != expectPreedit) {
    std::cerr << "expected the preedit \"" << expectPreedit << "\"\n";
    ok = false;
  }
  g_object_unref(bus);
  return ok ? 0 : 1;
}
