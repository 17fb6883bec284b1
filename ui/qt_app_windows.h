// The windows the input menu opens, drawn with Qt: the AI settings and About windows (each made
// once, on first show, and only hidden when closed), the problem report and the key prompt.
#pragma once

#include <memory>

#include "app/windows/ai_settings_model.h"
#include "app/windows/api_key_prompt.h"
#include "app/input/app_windows.h"
#include "app/windows/report_prompt.h"
#include "ui/about_window.h"
#include "ui/ai_settings_window.h"
#include "ui/qt_alerts.h"
#include "ui/qt_front.h"

namespace sorim::ui {

class QtAppWindows : public AppWindows {
 public:
  explicit QtAppWindows(WindowDependencies dependencies);
  ~QtAppWindows() override;

  void showAISettings() override;
  void runProblemReport() override;
  void showAbout() override;

  // Null until first shown.
  AISettingsWindow* aiSettingsWindow() const { return aiSettingsWindow_.get(); }
  AboutWindow* aboutWindow() const { return aboutWindow_.get(); }
  APIKeyPrompt& keyPrompt() { return keyPrompt_; }

 private:
  AISettingsModel& aiSettingsModel();

  WindowDependencies d_;
  QtAlertPresenter alerts_;
  ReportPrompt reportPrompt_;
  APIKeyPrompt keyPrompt_;
  std::shared_ptr<AISettingsModel> aiSettingsModel_;
  std::unique_ptr<AISettingsWindow> aiSettingsWindow_;
  std::shared_ptr<AboutModel> aboutModel_;
  std::unique_ptr<AboutWindow> aboutWindow_;
};

}  // namespace sorim::ui
