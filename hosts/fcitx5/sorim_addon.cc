// The addon Fcitx5 loads (sorim.so): a small loader that links nothing of sorim's. Fcitx5 loads the
// addons of the input methods in its list when it starts, selected or not; this one only loads
// the input method itself (sorim-core.so, beside it, with the models, spelling and their
// libraries) when sorim is first selected or typed into, and hands it every call from then on.
// Example: Control+Space onto sorim -> activate() loads sorim-core.so, then its engine activates.
#include <dlfcn.h>
#include <fcitx-utils/log.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputmethodengine.h>
#include <fcitx/instance.h>

#include <memory>
#include <string>

namespace sorim::fcitx5 {
namespace {

using CreateEngine = fcitx::InputMethodEngineV3* (*)(fcitx::Instance*);

class SorimAddon : public fcitx::InputMethodEngineV3 {
 public:
  explicit SorimAddon(fcitx::Instance* instance) : instance_(instance) {}

  void keyEvent(const fcitx::InputMethodEntry& entry, fcitx::KeyEvent& event) override {
    if (fcitx::InputMethodEngineV3* engine = load()) engine->keyEvent(entry, event);
  }
  void activate(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override {
    if (fcitx::InputMethodEngineV3* engine = load()) engine->activate(entry, event);
  }
  void deactivate(const fcitx::InputMethodEntry& entry,
                  fcitx::InputContextEvent& event) override {
    if (engine_) engine_->deactivate(entry, event);
  }
  void reset(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override {
    if (engine_) engine_->reset(entry, event);
  }
  // The mode the panels show, once the engine is there (before it, the description's label and
  // icon).
  std::string subMode(const fcitx::InputMethodEntry& entry, fcitx::InputContext& ic) override {
    return engine_ ? engine_->subMode(entry, ic) : "";
  }
  std::string subModeIconImpl(const fcitx::InputMethodEntry& entry,
                              fcitx::InputContext& ic) override {
    return engine_ ? engine_->subModeIcon(entry, ic) : "";
  }
  std::string subModeLabelImpl(const fcitx::InputMethodEntry& entry,
                               fcitx::InputContext& ic) override {
    return engine_ ? engine_->subModeLabel(entry, ic) : "";
  }
  void invokeActionImpl(const fcitx::InputMethodEntry& entry,
                        fcitx::InvokeActionEvent& event) override {
    if (engine_) {
      engine_->invokeAction(entry, event);
    } else {
      fcitx::InputMethodEngineV3::invokeActionImpl(entry, event);
    }
  }

 private:
  fcitx::InputMethodEngineV3* load() {
    if (engine_ || failed_) return engine_.get();
    failed_ = true;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&createAddon), &info) == 0 || info.dli_fname == nullptr) {
      FCITX_ERROR() << "Sorim: the addon cannot find its own folder";
      return nullptr;
    }
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "sorim-core.so";
    // Never unloaded: the engine's threads and handlers live as long as the daemon.
    void* core = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto create = core != nullptr ? reinterpret_cast<CreateEngine>(dlsym(core, "sorimCreateEngine"))
                                  : nullptr;
    if (create == nullptr) {
      FCITX_ERROR() << "Sorim: cannot load " << path << ": " << dlerror();
      return nullptr;
    }
    engine_.reset(create(instance_));
    failed_ = false;
    return engine_.get();
  }

 public:
  static fcitx::AddonInstance* createAddon(fcitx::AddonManager* manager) {
    return new SorimAddon(manager->instance());
  }

 private:
  fcitx::Instance* instance_;
  std::unique_ptr<fcitx::InputMethodEngineV3> engine_;
  bool failed_ = false;
};

class SorimAddonFactory : public fcitx::AddonFactory {
 public:
  fcitx::AddonInstance* create(fcitx::AddonManager* manager) override {
    return SorimAddon::createAddon(manager);
  }
};

}  // namespace
}  // namespace sorim::fcitx5

FCITX_ADDON_FACTORY(sorim::fcitx5::SorimAddonFactory)
