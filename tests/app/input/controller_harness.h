// A controller with everything around it faked except the engine and the spelling library: a
// client that keeps a real document (text, caret, marked text), the mode indicator's view, the
// updater, the desktop and the error log, all on a main queue in virtual time. The correction
// provider is a loopback server answering as Claude would.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/input/app_windows.h"
#include "app/input/correction_log.h"
#include "app/input/hanja_dictionary.h"
#include "app/input/input_controller.h"
#include "app/input/mode_hud.h"
#include "app/input/update_hooks.h"
#include "platform/keychain.h"
#include "platform/workspace.h"
#include "tests/spell/loopback_server.h"
#include "tests/spell/virtual_clock.h"

namespace sorim::testing {

inline std::u16string toUtf16(const std::string& text) {
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

inline std::string toUtf8(const std::u16string& text) {
  std::string out;
  icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

// A text field: the document, the caret in UTF-16 units, and the marked text shown at the caret.
class FakeClient : public platform::InputClient {
 public:
  std::optional<std::string> bundleId;
  bool programHidden_ = false;
  platform::Rect caret;
  bool reportsSelection = true;  // false: a client that cannot tell its selection or text
  bool readsLate = false;         // true: it tells them as they were before the last insertion
  bool deletesUnread = true;      // false: it cannot delete text it has not reported (XIM)
  std::u16string document;
  int64_t caretAt = 0;
  std::string marked;
  int inserts = 0;
  std::vector<std::string> violations;  // calls that break the protocol

  std::optional<std::string> bundleIdentifier() override { return bundleId; }
  bool programHidden() override { return programHidden_; }

  void setMarkedText(const std::string& text, platform::TextRange selection,
                     platform::TextRange replacement) override {
    const auto length = static_cast<int64_t>(toUtf16(text).size());
    if (selection != platform::TextRange{length, 0}) {
      violations.push_back("marked text \"" + text + "\" with selection at " +
                           std::to_string(selection.location));
    }
    if (replacement.location != platform::TextRange::kNotFound) {
      violations.push_back("marked text with a replacement range");
    }
    marked = text;
  }

  void insertText(const std::string& text, platform::TextRange replacement) override {
    ++inserts;
    lateDocument_ = document;
    lateCaret_ = caretAt;
    const std::u16string inserted = toUtf16(text);
    if (replacement.location == platform::TextRange::kNotFound) {
      marked.clear();
      document.insert(static_cast<size_t>(caretAt), inserted);
      caretAt += static_cast<int64_t>(inserted.size());
      return;
    }
    if (replacement.location < 0 ||
        replacement.location + replacement.length > static_cast<int64_t>(document.size())) {
      violations.push_back("insert outside the document");
      return;
    }
    document.replace(static_cast<size_t>(replacement.location),
                     static_cast<size_t>(replacement.length), inserted);
    caretAt = replacement.location + static_cast<int64_t>(inserted.size());
  }

  platform::TextRange selectedRange() override {
    if (!reportsSelection) return {};
    return {readsLate ? lateCaret_ : caretAt, 0};
  }

  std::optional<std::string> textInRange(platform::TextRange range) override {
    const std::u16string& read = readsLate ? lateDocument_ : document;
    if (!reportsSelection || range.location < 0 ||
        range.location + range.length > static_cast<int64_t>(read.size())) {
      return std::nullopt;
    }
    return toUtf8(read.substr(static_cast<size_t>(range.location),
                              static_cast<size_t>(range.length)));
  }

  bool replaceBeforeCaret(const std::string& before, const std::string& text) override {
    if (!deletesUnread) return false;
    const std::u16string removed = toUtf16(before);
    const auto n = static_cast<int64_t>(removed.size());
    if (caretAt < n || document.compare(static_cast<size_t>(caretAt - n), removed.size(), removed) != 0) {
      violations.push_back("replaced \"" + before + "\" where the document holds other text");
      return false;
    }
    insertText(text, {caretAt - n, n});
    return true;
  }

  platform::Rect caretLineRect() override { return caret; }

  // The candidate list shown now, and every page shown since the test began.
  std::optional<platform::CandidatePage> candidates;
  int candidatePagesShown = 0;
  void showCandidates(const platform::CandidatePage& page) override {
    candidates = page;
    ++candidatePagesShown;
  }
  void hideCandidates() override {
    if (!candidates) violations.push_back("candidates hidden that were not shown");
    candidates.reset();
  }

  std::string documentText() const { return toUtf8(document); }
  // The document as the user sees it: the marked text at the caret.
  std::string screen() const {
    std::u16string shown = document;
    shown.insert(static_cast<size_t>(caretAt), toUtf16(marked));
    return toUtf8(shown);
  }
  // Moves the caret, as the application does for an arrow key.
  void applicationMovesCaret(int64_t by) {
    caretAt = std::clamp<int64_t>(caretAt + by, 0, static_cast<int64_t>(document.size()));
  }
  // Types into the document directly, as the application would for a key the controller passes on.
  void applicationTypes(const std::string& text) {
    const std::u16string typed = toUtf16(text);
    document.insert(static_cast<size_t>(caretAt), typed);
    caretAt += static_cast<int64_t>(typed.size());
  }

 private:
  std::u16string lateDocument_;  // the document and caret before the last insertion
  int64_t lateCaret_ = 0;
};

class FakeHUDView : public ModeHUDView {
 public:
  std::string text;
  bool visible = false;
  platform::Rect frame;
  int presented = 0;
  platform::Point mouse{500, 400};

  Size fitLabel(const std::string& label) override {
    // 7 points per user-perceived character is close enough for geometry checks.
    return {7.0 * static_cast<double>(toUtf16(label).size()), 16};
  }
  platform::Point mouseLocation() override { return mouse; }
  void present(const std::string& label, platform::Rect panel, platform::Rect,
               platform::InputClient&) override {
    text = label;
    frame = panel;
    visible = true;
    ++presented;
  }
  void fadeOut(double) override { visible = false; }
};

class FakeUpdateHooks : public UpdateHooks {
 public:
  double lastKeyAt = -1;
  std::optional<std::string> justUpdated;
  void setLastKeyAt(double now) override { lastKeyAt = now; }
  std::optional<std::string> takeJustUpdated() override {
    auto version = justUpdated;
    justUpdated.reset();
    return version;
  }
  std::string currentVersion() const override { return "1.2.3"; }
  int64_t currentBuild() const override { return 45; }
};

class FakeWorkspace : public platform::Workspace {
 public:
  std::vector<std::filesystem::path> opened;
  std::map<std::string, std::string> names;
  bool open(const std::filesystem::path& file) override {
    opened.push_back(file);
    return true;
  }
  std::optional<std::string> applicationName(const std::string& identifier) override {
    auto it = names.find(identifier);
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
};

class FakeCorrectionLog : public CorrectionLog {
 public:
  struct Event {
    std::string type, engine, model, problem;
  };
  std::vector<Event> events;
  std::vector<std::pair<std::string, std::string>> samples;
  void record(std::string type, std::string engine, std::string model,
              std::string problem) override {
    events.push_back({type, engine, model, problem});
  }
  void addSample(std::string original, std::string corrected) override {
    samples.emplace_back(original, corrected);
  }
};

class FakeWindows : public AppWindows {
 public:
  std::vector<std::string> opened;
  void showAISettings() override { opened.push_back("ai"); }
  void runProblemReport() override { opened.push_back("report"); }
  void showAbout() override { opened.push_back("about"); }
};

// A loopback provider answering as Claude: the next answer is set by the test, and held back
// until the test releases it when asked; by default it echoes the text it was sent. Each answer
// takes the delay set by the test in the clock's virtual time (none at first).
class FakeProvider {
 public:
  explicit FakeProvider(std::shared_ptr<VirtualClock> clock)
      : clock_(std::move(clock)),
        server_([this](const LoopbackServer::Request& request) { return answer(request); }) {}
  ~FakeProvider() {
    release();
    clock_->release();
  }

  void setDelay(double seconds) {
    std::lock_guard lock(mutex_);
    delay_ = seconds;
  }

  void setAnswer(std::optional<std::string> text, bool held = false, int status = 200) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(text);
    held_ = held;
    status_ = status;
  }
  // Lets the answers held back go.
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  std::string baseUrl() const { return server_.baseUrl(); }
  size_t requestCount() const { return server_.requests().size(); }

 private:
  LoopbackServer::Response answer(const LoopbackServer::Request& request) {
    double delay = 0;
    {
      std::lock_guard lock(mutex_);
      delay = delay_;
    }
    clock_->sleepFor(delay);
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    std::string text = answer_.value_or("");
    if (!answer_) {
      // Echo: the text between the markers the corrector wraps it in.
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      if (!body.is_discarded()) {
        std::string sent = body["messages"][0]["content"].get<std::string>();
        const auto open = sent.find("<text>\n");
        const auto close = sent.rfind("\n</text>");
        if (open != std::string::npos && close != std::string::npos) {
          text = sent.substr(open + 7, close - open - 7);
        }
      }
    }
    if (status_ != 200) {
      const nlohmann::json error = {{"type", "error"},
                                    {"error", {{"type", "api_error"}, {"message", "overloaded"}}}};
      return {status_, error.dump(), "application/json"};
    }
    nlohmann::json reply = {{"stop_reason", "end_turn"},
                            {"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}};
    return {status_, reply.dump(), "application/json"};
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::optional<std::string> answer_;
  bool held_ = false;
  int status_ = 200;
  double delay_ = 0;
  std::shared_ptr<VirtualClock> clock_;
  LoopbackServer server_;
};

// One controller and its world. `withProvider` configures a Claude key and points the cloud
// correctors at the loopback provider; without it no engine is usable. A blocking correction
// waits in the virtual time of `clock`, which moves the main queue's clock along as it goes;
// advance() moves both.
struct ControllerWorld {
  explicit ControllerWorld(const IntentClassifier& classifier, bool withProvider = true)
      : keychain(std::make_shared<platform::MemoryKeychain>()),
        keys(std::make_shared<APIKeys>(keychain, [](const char*) { return std::nullopt; })),
        folder(std::filesystem::temp_directory_path() /
               ("sorim-controller-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter()++))),
        hud(main, hudView),
        context{main, defaults, log, classifier, nullptr, keys, hud, folder / "user-words.txt"} {
    std::filesystem::create_directories(folder);
    CloudEndpoints endpoints;
    if (withProvider) {
      keys->saveKey(CloudProvider::claude, "sk-ant-test");
      endpoints = {provider.baseUrl(), provider.baseUrl(), provider.baseUrl()};
    }
    clock->onMoved = [this](double seconds) { main.pass(seconds); };
    context.spellChecker = std::make_shared<SpellChecker>(
        keys,
        std::make_shared<platform::CurlHttpClient>(platform::CurlHttpClient::Schemes::httpAndHttps),
        pool, endpoints, nullptr, clock);
    context.errors = &errors;
    context.updates = &updates;
    context.windows = &windows;
    context.workspace = &workspace;
    context.hanja = hanja.get();
    client = std::make_shared<FakeClient>();
    controller = SorimInputController::create(context);
  }
  ~ControllerWorld() {
    clock->release();
    controller.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Virtual time passes for the main queue and for the work that sleeps on the clock.
  void advance(double seconds) {
    clock->advance(seconds);
    main.advance(seconds);
  }

  static int& counter() {
    static int n = 0;
    return n;
  }

  platform::ManualMainQueue main;
  platform::MemoryDefaultsStore defaults;
  platform::CapturingLog log;
  platform::ThreadPool pool{2};
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  FakeProvider provider{clock};
  std::shared_ptr<platform::MemoryKeychain> keychain;
  std::shared_ptr<APIKeys> keys;
  std::filesystem::path folder;
  FakeHUDView hudView;
  ModeHUD hud;
  FakeUpdateHooks updates;
  FakeWorkspace workspace;
  FakeCorrectionLog errors;
  FakeWindows windows;
  // libhangul's own tables, loaded on the pool at the first Hanja key.
  std::unique_ptr<HanjaTables> hanja =
      HanjaTables::fromFolder(main, pool, LibhangulHanjaDictionary::defaultFolder());
  ControllerContext context;
  std::shared_ptr<FakeClient> client;
  std::shared_ptr<SorimInputController> controller;
};

}  // namespace sorim::testing
