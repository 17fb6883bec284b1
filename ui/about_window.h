// The "정보" window over an AboutModel: badge, product name and version, the update row, the
// release notes, the correction AI, buttons for the problem report and the AI settings, and the
// footer. 440 wide, fixed size, in front of other windows; closing only hides it.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/windows/about_model.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace sorim::ui {

class AboutWindow : public QWidget {
 public:
  static constexpr int kWidth = 440;

  AboutWindow(std::shared_ptr<AboutModel> model, std::function<void()> runProblemReport,
              std::function<void()> showAISettings);
  ~AboutWindow() override;

  void render();

  QLabel* version() const { return version_; }
  QLabel* status() const { return status_; }
  QProgressBar* progress() const { return progress_; }
  QLabel* lastChecked() const { return lastChecked_; }
  QCheckBox* autoUpdate() const { return autoUpdate_; }
  QPushButton* checkNow() const { return checkNow_; }
  QLabel* development() const { return development_; }
  QWidget* notesRow() const { return notesRow_; }
  QLabel* engine() const { return engine_; }
  QLabel* copyright() const { return copyright_; }
  QLabel* credit() const { return credit_; }
  // "자세히": a link to the word lists' credits file.
  QLabel* creditDetails() const { return creditDetails_; }
  static QString creditsFile();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::shared_ptr<AboutModel> model_;
  Observers::Token token_;
  QLabel* version_;
  QWidget* updating_;
  QLabel* status_;
  QProgressBar* progress_;
  QLabel* lastChecked_;
  QCheckBox* autoUpdate_;
  QPushButton* checkNow_;
  QLabel* development_;
  QWidget* notesRow_;
  QLabel* notes_;
  QLabel* engine_;
  QLabel* copyright_;
  QLabel* credit_;
  QLabel* creditDetails_;
};

}  // namespace sorim::ui
