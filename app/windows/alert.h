// The alerts the application shows (the problem report, the key prompt and their notices),
// described without a toolkit: a message, an informative text, buttons and optional form
// fields. A front end presents them modally in front of the application the user is typing in,
// without blocking its main loop, and answers later with the button chosen and the fields.
// Example: presenter.present({"키를 저장했습니다.", "이제 Claude로 교정할 수 있습니다.", {"확인"}},
//                            [](AlertAnswer) {});
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorim {

// The fields of an alert, top to bottom; a field that is absent is not shown.
struct AlertForm {
  // A pop-up menu of these titles, the first one selected; empty: no menu.
  std::vector<std::string> popUp;
  // A single-line text field with this placeholder.
  std::optional<std::string> textPlaceholder;
  // A checkbox with this title, off.
  std::optional<std::string> checkboxTitle;
  bool checkboxEnabled = true;
  // A secure (masked) single-line field with this placeholder and initial text.
  std::optional<std::string> securePlaceholder;
  std::string secureText;
};

struct Alert {
  std::string message;
  std::string informativeText;
  // In order; the first is the default button.
  std::vector<std::string> buttons;
  AlertForm form;
  // Runs of the informative text a front end never breaks across lines (a key's prefix).
  std::vector<std::string> unbroken = {};
};

struct AlertAnswer {
  // Index into Alert::buttons; -1 when the alert was closed without a button.
  int button = -1;
  // The selected pop-up title; none when nothing is selected.
  std::optional<std::string> popUpTitle;
  // The text field's, or the secure field's, text as typed.
  std::string text;
  bool checked = false;
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Shows the alert modally, in front of every window, and returns at once; answer runs on the
  // main thread once the user has dismissed it.
  virtual void present(Alert alert, std::function<void(AlertAnswer)> answer) = 0;
  // The text on the clipboard; none when it holds no text.
  virtual std::optional<std::string> clipboardText() = 0;
};

// An alert with one default button "확인".
Alert notice(std::string message, std::string informativeText);

}  // namespace sorim
