// The "AI 설정" window over an AISettingsModel: the engine choice, a caption, the local model
// server's row (state, model, a hint how to start one) and one row per cloud provider (key
// state, model, key buttons, connection test). 460 wide, fixed size, in
// front of other windows; closing only hides it.
#pragma once

#include <QComboBox>
#include <QWidget>
#include <map>
#include <memory>

#include "app/windows/ai_settings_model.h"

class QBoxLayout;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace sorim::ui {

class ElidedLabel;

// A picker whose shown choice is elided in the middle, at a character boundary with "…", when
// it is longer than the box: a model name a server chose may be of any length. The whole name
// is in the item's tooltip and in the open list.
class ElidingComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // The current choice as the box draws it.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int fieldWidth() const;
};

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
  struct LocalRow {
    QLabel* title;
    ElidedLabel* status;
    QLineEdit* url;
    QPushButton* recheck;  // "연결 시험": stores the typed address and asks the server
    QLabel* urlError;
    ElidingComboBox* model;
    QLabel* hint;
  };
  const LocalRow& localRow() const { return localRow_; }
  QRadioButton* engineButton(SpellEngine engine) const { return engineButtons_.at(engine); }

  // Redraws from the model.
  void render();

 private:
  QWidget* buildLocalRow(int width);
  void renderLocalRow();
  void placeResult(Row& row);

  std::shared_ptr<AISettingsModel> model_;
  Observers::Token token_;
  QLabel* caption_ = nullptr;
  std::map<SpellEngine, QRadioButton*> engineButtons_;
  std::map<CloudProvider, Row> rows_;
  LocalRow localRow_{};
};

}  // namespace sorim::ui
