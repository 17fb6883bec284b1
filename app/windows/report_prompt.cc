#include "app/windows/report_prompt.h"

#include "text/unicode.h"

namespace sorim {

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The first entry is the one preselected in the menu.
const std::vector<std::string>& ReportPrompt::categories() {
  static const std::vector<std::string> all = {"맞춤법이 이상하게 고쳐짐", "맞춤법이 안 고쳐짐",
                                               "한글/영어 판단이 틀림", "입력이 멈추거나 느림",
                                               "기타"};
  return all;
}

Alert ReportPrompt::dialog(size_t pendingCount, size_t sampleCount) {
  Alert alert;
  alert.message = "문제 보내기";
  alert.informativeText = "개발팀에 보내 수정에 씁니다. 앱·OS 버전과 쌓인 오류 " +
                          std::to_string(pendingCount) +
                          "건(시간·교정 AI·오류 종류)이 함께 가고, 입력한 내용은 아래에서 고를 "
                          "때만 보냅니다.";
  alert.buttons = {"보내기", "취소"};
  alert.form.popUp = categories();
  alert.form.textPlaceholder = "자세한 상황 (선택)";
  // Offered only when there is something to send.
  if (sampleCount > 0) {
    alert.form.checkboxTitle = "최근 교정한 문장 " + std::to_string(sampleCount) + "개도 함께 보내기";
    alert.form.checkboxEnabled = true;
  }
  return alert;
}

Alert ReportPrompt::result(bool ok, const std::string& error) {
  if (ok) return notice("보냈습니다. 고맙습니다.", "");
  return notice("보내지 못했습니다.", error + "\n" + advice(error) + " 쌓인 오류는 지워지지 않습니다.");
}

std::string ReportPrompt::advice(const std::string& error) {
  // "서버 응답 <status>": the report server answered, so the connection works.
  constexpr std::string_view kAnswered = "서버 응답 ";
  if (error.starts_with(kAnswered)) {
    const std::string status = error.substr(kAnswered.size());
    if (status.starts_with('5')) return "보고 서버에 문제가 있습니다. 잠시 뒤에 다시 시도해 주세요.";
    return "보고 서버가 보고를 받지 않았습니다. 입력기를 업데이트한 뒤 다시 시도해 주세요.";
  }
  if (error == "인증서 오류")
    return "보고 서버의 인증서를 믿을 수 없습니다. 컴퓨터의 날짜와 시간, 프록시 설정을 확인해 주세요.";
  return "인터넷 연결을 확인하고 다시 시도해 주세요.";
}

void ReportPrompt::run() {
  const size_t pending = sender_.pendingCount();
  const size_t samples = sender_.sampleCount();
  alerts_.present(dialog(pending, samples), [this, samples](AlertAnswer answer) {
    if (answer.button != 0) return;
    std::string category = answer.popUpTitle.value_or("기타");
    std::string detail = unicode::trimWhitespace(answer.text);
    // A checkbox that could not be ticked never sends samples.
    const bool includeSamples = answer.checked && samples > 0;
    AlertPresenter& alerts = alerts_;
    // The report and its notice are work of the process until the notice is answered.
    auto token = std::make_shared<WorkInFlight::Token>(work_ ? work_->begin() : nullptr);
    sender_.sendManual(std::move(category), std::move(detail), includeSamples,
                       [&alerts, token](bool ok, std::string error) {
                         // Moved on: whoever keeps this completion keeps no work alive.
                         alerts.present(result(ok, error),
                                        [held = std::move(*token)](AlertAnswer) {});
                       });
  });
}

}  // namespace sorim
