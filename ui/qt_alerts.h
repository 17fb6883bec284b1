// Alerts drawn with Qt Widgets: a bold message, the informative text, the form fields and the
// buttons (the first, the default, rightmost). An alert is application-modal and stays in front
// of other applications' windows, but never runs a nested event loop: the main loop, and with it
// the input method, keeps running while it is open.
#pragma once

#include <QDialog>
#include <QString>

#include "app/windows/alert.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace sorim::ui {

QString qstr(const std::string& text);
std::string str(const QString& text);

class AlertDialog : public QDialog {
 public:
  static constexpr int kTextWidth = 340;
  static constexpr int kFormSpacing = 8;
  static constexpr int kReportFormHeight = 90;
  static constexpr int kSecureWidth = 320;
  static constexpr int kSecureHeight = 24;

  AlertDialog(Alert alert, std::function<void(AlertAnswer)> answer);

  QComboBox* popUp() const { return popUp_; }
  QLineEdit* textField() const { return textField_; }
  QCheckBox* checkbox() const { return checkbox_; }
  QLineEdit* secureField() const { return secureField_; }
  // In the alert's order.
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 private:
  void answerWith(int button);

  std::function<void(AlertAnswer)> answer_;
  QComboBox* popUp_ = nullptr;
  QLineEdit* textField_ = nullptr;
  QCheckBox* checkbox_ = nullptr;
  QLineEdit* secureField_ = nullptr;
  std::vector<QPushButton*> buttons_;
  bool answered_ = false;
};

class QtAlertPresenter : public AlertPresenter {
 public:
  void present(Alert alert, std::function<void(AlertAnswer)> answer) override;
  std::optional<std::string> clipboardText() override;
};

// Brings a top-level window to the front, in front of the application being typed in.
void bringToFront(QWidget* window);

}  // namespace sorim::ui
