#include "ui/qt_alerts.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/window_style.h"

namespace sorim::ui {

QString qstr(const std::string& text) { return QString::fromStdString(text); }
std::string str(const QString& text) { return text.toStdString(); }

void bringToFront(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

AlertDialog::AlertDialog(Alert alert, std::function<void(AlertAnswer)> answer)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), answer_(std::move(answer)) {
  setObjectName("alert");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  setWindowTitle(qstr(alert.message));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(10);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* message = new QLabel(qstr(alert.message));
  message->setObjectName("message");
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  message->setWordWrap(true);
  message->setFixedWidth(kTextWidth);
  // The whole text's height at that width: a fixed-size dialog as wide as a long row of buttons
  // would otherwise size the wrapped lines for its own width and cut the last ones.
  message->setMinimumHeight(message->heightForWidth(kTextWidth));
  layout->addWidget(message);

  if (!alert.informativeText.empty()) {
    auto* informative = new QLabel(withUnbrokenRuns(qstr(alert.informativeText), alert.unbroken));
    informative->setObjectName("informative");
    informative->setWordWrap(true);
    informative->setFixedWidth(kTextWidth);
    informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    informative->setMinimumHeight(informative->heightForWidth(kTextWidth));
    layout->addWidget(informative);
  }

  const AlertForm& form = alert.form;
  if (!form.popUp.empty() || form.textPlaceholder || form.checkboxTitle) {
    // The report's fields: a 340 × 90 stack, 8 apart, leading-aligned.
    auto* stack = new QWidget;
    stack->setObjectName("form");
    stack->setFixedSize(kTextWidth, kReportFormHeight);
    auto* fields = new QVBoxLayout(stack);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(kFormSpacing);
    fields->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (!form.popUp.empty()) {
      popUp_ = new QComboBox;
      popUp_->setObjectName("popUp");
      for (const std::string& title : form.popUp) popUp_->addItem(qstr(title));
      popUp_->setCurrentIndex(0);
      popUp_->setFixedWidth(kTextWidth);
      fields->addWidget(popUp_);
    }
    if (form.textPlaceholder) {
      textField_ = new QLineEdit;
      textField_->setObjectName("textField");
      textField_->setPlaceholderText(qstr(*form.textPlaceholder));
      textField_->setFixedWidth(kTextWidth);
      fields->addWidget(textField_);
    }
    if (form.checkboxTitle) {
      checkbox_ = new QCheckBox(qstr(*form.checkboxTitle));
      checkbox_->setObjectName("checkbox");
      checkbox_->setChecked(false);
      checkbox_->setEnabled(form.checkboxEnabled);
      fields->addWidget(checkbox_);
    }
    layout->addWidget(stack);
  }
  if (form.securePlaceholder) {
    secureField_ = new QLineEdit;
    secureField_->setObjectName("secureField");
    secureField_->setEchoMode(QLineEdit::Password);
    secureField_->setPlaceholderText(qstr(*form.securePlaceholder));
    secureField_->setText(qstr(form.secureText));
    secureField_->setFixedSize(kSecureWidth, kSecureHeight);
    layout->addWidget(secureField_);
  }

  // Buttons right-aligned, the first (default) one rightmost.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (size_t i = 0; i < alert.buttons.size(); ++i) {
    auto* button = new QPushButton(qstr(alert.buttons[i]));
    button->setObjectName(QString("button%1").arg(i));
    const int index = static_cast<int>(i);
    connect(button, &QPushButton::clicked, this, [this, index] { answerWith(index); });
    buttons_.push_back(button);
  }
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) row->addWidget(*it);
  // The first button is the default: Return chooses it from the fields, and from the buttons
  // unless the person moved the focus to another one (which then shows that it takes Return).
  if (!buttons_.empty()) buttons_.front()->setDefault(true);
  layout->addLayout(row);

  // Closed without a button (Escape, the close box): no button chosen.
  connect(this, &QDialog::finished, this, [this](int) {
    if (!answered_) answerWith(-1);
  });

  // Tab order: the fields top to bottom, then the buttons in the alert's order (the default
  // first), whatever their places on screen. The focus starts in the first text field, or on the
  // default button when there is none.
  std::vector<QWidget*> chain;
  for (QWidget* field : std::initializer_list<QWidget*>{popUp_, textField_, checkbox_, secureField_})
    if (field) chain.push_back(field);
  chain.insert(chain.end(), buttons_.begin(), buttons_.end());
  for (size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
  QWidget* first = secureField_ ? static_cast<QWidget*>(secureField_)
                   : textField_ ? static_cast<QWidget*>(textField_)
                   : !buttons_.empty() ? static_cast<QWidget*>(buttons_.front())
                                       : nullptr;
  if (first) first->setFocus();
}

void AlertDialog::answerWith(int button) {
  if (answered_) return;
  answered_ = true;
  AlertAnswer answer;
  answer.button = button;
  if (popUp_ && popUp_->currentIndex() >= 0) answer.popUpTitle = str(popUp_->currentText());
  if (textField_) answer.text = str(textField_->text());
  if (secureField_) answer.text = str(secureField_->text());
  answer.checked = checkbox_ && checkbox_->isEnabled() && checkbox_->isChecked();
  // The answer may open the next alert; this one is deleted once the event loop is back.
  auto callback = std::move(answer_);
  if (isVisible()) close();
  if (callback) callback(answer);
}

void QtAlertPresenter::present(Alert alert, std::function<void(AlertAnswer)> answer) {
  auto* dialog = new AlertDialog(std::move(alert), std::move(answer));
  bringToFront(dialog);
}

std::optional<std::string> QtAlertPresenter::clipboardText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return str(data->text());
}

}  // namespace sorim::ui
