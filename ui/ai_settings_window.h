// The "AI 설정" window over an AISettingsModel: the engine choice, a caption, the local model
// server's row (state, model, a hint how to start one) and one row per cloud provider (key
// state, model, key buttons, connection test). 460 wide, fixed size, in
// front of other windows; closing only hides it.
#pragma once

#include <QWidget>
#include <map>
#include <memory>

#include "app/windows/ai_settings_model.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace sorim::ui {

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
    QLabel* result;
    QLabel* console;
  };
  const Row& row(CloudProvider provider) const { return rows_.at(provider); }
  struct LocalRow {
    QLabel* title;
    QLabel* status;
    QComboBox* model;
    QPushButton* recheck;
    QLabel* hint;
  };
  const LocalRow& localRow() const { return localRow_; }
  QRadioButton* engineButton(SpellEngine engine) const { return engineButtons_.at(engine); }

  // Redraws from the model.
  void render();

 private:
  QWidget* buildLocalRow(int width);
  void renderLocalRow();

  std::shared_ptr<AISettingsModel> model_;
  Observers::Token token_;
  std::map<SpellEngine, QRadioButton*> engineButtons_;
  std::map<CloudProvider, Row> rows_;
  LocalRow localRow_{};
};

}  // namespace sorim::ui
