// The Fcitx5 input method, as the addon's loader (sorim_addon.cc) creates it on first use inside
// the Fcitx5 daemon. Each input context gets one input controller (an input-context property), so
// a controller serves exactly one client session; the addon only translates: Fcitx5 key events into our key events, focus changes into
// activation and commits, the input menu into status-area actions and their activation back
// into menu actions. The process-wide pieces (models, defaults, spelling, reporting) come from
// one host::App on Fcitx5's own event loop; windows open as `sorim` processes, and the
// self-updater is off (the package manager installs the addon).
#pragma once

#include <fcitx/addoninstance.h>
#include <fcitx/inputcontextproperty.h>
#include <fcitx/inputmethodengine.h>
#include <fcitx/instance.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/input/input_controller.h"
#include "hosts/common/app.h"
#include "hosts/common/window_launcher.h"
#include "hosts/fcitx5/aux_text_view.h"
#include "hosts/fcitx5/fcitx_input_client.h"
#include "hosts/fcitx5/status_menu.h"
#include "platform/fcitx5_dispatch.h"
#include "platform/system_log.h"

namespace sorim::fcitx5 {

// The addon's log: the system log, and Fcitx5's own log (the daemon's output, fcitx5-diagnose),
// where a Fcitx5 user looks.
class FcitxLog : public platform::SystemLog {
 public:
  FcitxLog() : syslog_(false) {}
  void write(std::string_view message) override;

 private:
  platform::Syslog syslog_;
};

// What one input context holds.
class ContextState : public fcitx::InputContextProperty {
 public:
  ContextState(fcitx::InputContext& ic, ControllerContext& context, FcitxInputClient::Later later,
               FcitxInputClient::After after);
  ~ContextState() override;
  std::shared_ptr<FcitxInputClient> client;
  std::shared_ptr<SorimInputController> controller;
};

class SorimEngine : public fcitx::InputMethodEngineV3 {
 public:
  explicit SorimEngine(fcitx::Instance* instance);
  ~SorimEngine() override;

  void keyEvent(const fcitx::InputMethodEntry& entry, fcitx::KeyEvent& event) override;
  void activate(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override;
  void deactivate(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override;
  void reset(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override;
  // A click on the shown preedit (Qt asks so): the composition ends there, committed once.
  void invokeActionImpl(const fcitx::InputMethodEntry& entry,
                        fcitx::InvokeActionEvent& event) override;
  // The input mode of the context, which the panels and the tray show as the input method's
  // icon and label: "sorim-mode-automatic" and "가/A", and so on (status_menu.h).
  std::string subMode(const fcitx::InputMethodEntry& entry, fcitx::InputContext& ic) override;
  std::string subModeIconImpl(const fcitx::InputMethodEntry& entry,
                              fcitx::InputContext& ic) override;
  std::string subModeLabelImpl(const fcitx::InputMethodEntry& entry,
                               fcitx::InputContext& ic) override;

  // Whether the models are loaded and the controllers can be made (tests wait for it).
  bool started() const { return app_ != nullptr; }

  // The folder of the installed program (its Info.plist, Resources/ and the `sorim` executable):
  // $SORIM_BUNDLE_DIR when set, else the folder the addon was installed beside.
  static std::filesystem::path bundleDirectory();

 private:
  // The models load on a thread of their own when sorim is first selected or typed into, not
  // when the daemon starts; keys typed meanwhile wait and reach the controller in order then.
  void startLoading();
  void finishLoading();
  // Keeps a key event of a context until the models are there, or until the context's
  // replacement has its commit (mustWait).
  void keepUntilStarted(fcitx::InputContext* ic, const fcitx::Key& key, bool release);
  bool mustWait(fcitx::InputContext* ic);
  // The kept keys in order; they stop at one whose context must wait again.
  void replayKeptKeys();

  // Whether the context types with sorim (Fcitx5 knows the addon's loader as the engine).
  bool isOurs(fcitx::InputContext* ic) const;
  ContextState* stateOf(fcitx::InputContext* ic);
  // The mode of the context's controller; none before the models are there.
  std::optional<ModeView> modeOf(fcitx::InputContext& ic);
  bool handleKey(fcitx::InputContext* ic, const fcitx::Key& key, bool release);
  // Ends the composition; when Fcitx5 commits the shown preedit itself, it is only forgotten.
  void endComposition(fcitx::InputContext* ic, bool frameworkCommits);
  // The menu of the context, in its status area (one menu lives at a time, on the focused one).
  void showMenu(fcitx::InputContext* ic);
  void removeMenu();
  void menuActivated(fcitx::InputContext* ic, int tag);

  fcitx::Instance* instance_;
  FcitxLog log_;
  platform::Bundle bundle_;
  std::unique_ptr<IntentClassifier> classifier_;
  std::vector<std::string> loadProblems_;  // written by the loading thread, read after it
  std::thread loader_;
  struct KeptKey {
    fcitx::TrackableObjectReference<fcitx::InputContext> on;
    fcitx::Key key;
    bool release;
  };
  std::vector<KeptKey> keptKeys_;
  platform::Fcitx5MainQueue main_;
  AuxTextView hudView_;
  std::unique_ptr<host::App> app_;
  std::unique_ptr<host::WindowLauncher> windows_;
  fcitx::FactoryFor<ContextState> factory_;
  std::unique_ptr<StatusMenu> menu_;
  fcitx::TrackableObjectReference<fcitx::InputContext> menuOn_;
  std::vector<std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>>> watchers_;
};

}  // namespace sorim::fcitx5
