// The "AI 설정" window over an AISettingsModel: the engine choice, a caption, and one row per
// cloud provider (key state, model, key buttons, connection test). 460 wide, fixed size, in
// front of other windows; closing only hides it.
#pragma once

#include <QWidget>
#include <map>
#include <memory>

#include "app/windows/ai_settings_model.h"

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace sorim::ui {

class ElidedLabel;

class AISettingsWindow : public QWidget {
 public:
  static constexpr int kWidth = 460;

  explicit AISettingsWindow(std::shared_ptr<AISettingsModel> model);
  ~AISettingsWindow() override;

  struct Row {
    QLabel* title;
    QLabel* statusIcon;
    QLabel* status;
    QComboBox* model;
    QPushButton* enterKey;
    QPushButton* deleteKey;
    QPushButton* test;
    QProgressBar* progress;
    // On the action line when it fits beside the buttons, else on a line of its own below.
    QLabel* result;
    // Elided, with the whole address in its tooltip, when the line is full.
    ElidedLabel* console;
    QBoxLayout* lines;
    QBoxLayout* actions;
  };
  const Row& row(CloudProvider provider) const { return rows_.at(provider); }
  QRadioButton* engineButton(SpellEngine engine) const { return engineButtons_.at(engine); }

  // Redraws from the model.
  void render();

 private:
  void placeResult(Row& row);

  std::shared_ptr<AISettingsModel> model_;
  Observers::Token token_;
  std::map<SpellEngine, QRadioButton*> engineButtons_;
  std::map<CloudProvider, Row> rows_;
};

}  // namespace sorim::ui
