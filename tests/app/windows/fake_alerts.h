// An AlertPresenter for tests: keeps every alert shown and lets the test answer them in order.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/alert.h"

namespace sorim::testing {

// The fields of an answer: the key field's text, or the report's category, text and checkbox.
inline AlertAnswer keyField(std::string text) {
  AlertAnswer answer;
  answer.text = std::move(text);
  return answer;
}
inline AlertAnswer reportFields(std::optional<std::string> category, std::string text = "",
                                bool checked = false) {
  AlertAnswer answer;
  answer.popUpTitle = std::move(category);
  answer.text = std::move(text);
  answer.checked = checked;
  return answer;
}

class FakeAlerts : public AlertPresenter {
 public:
  void present(Alert alert, std::function<void(AlertAnswer)> answer) override {
    shown.push_back(alert);
    open_.push_back(std::move(answer));
  }
  std::optional<std::string> clipboardText() override { return clipboard; }

  // Answers the oldest open alert with the button (and the fields).
  void answer(int button, AlertAnswer fields = {}) {
    ASSERT_FALSE(open_.empty()) << "no alert is open";
    auto callback = std::move(open_.front());
    open_.pop_front();
    fields.button = button;
    callback(fields);
  }
  size_t openCount() const { return open_.size(); }
  const Alert& last() const { return shown.back(); }

  std::vector<Alert> shown;
  std::optional<std::string> clipboard;

 private:
  std::deque<std::function<void(AlertAnswer)>> open_;
};

}  // namespace sorim::testing
