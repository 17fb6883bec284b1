#include "app/windows/report_prompt.h"

#include <gtest/gtest.h>

#include "fake_alerts.h"

namespace sorim {
namespace {

struct FakeSender : ReportSender {
  size_t pending = 0, samples = 0;
  struct Sent {
    std::string category, detail;
    bool includeSamples;
  };
  std::vector<Sent> sent;
  std::function<void(bool, std::string)> completion;

  size_t pendingCount() override { return pending; }
  size_t sampleCount() override { return samples; }
  void sendManual(std::string category, std::string detail, bool includeSamples,
                  std::function<void(bool, std::string)> done) override {
    sent.push_back({std::move(category), std::move(detail), includeSamples});
    completion = std::move(done);
  }
};

class ReportPromptTest : public ::testing::Test {
 protected:
  testing::FakeAlerts alerts;
  FakeSender sender;
  ReportPrompt prompt{alerts, sender};
};

TEST_F(ReportPromptTest, DialogTextsAndCountsAtOpening) {
  sender.pending = 7;
  sender.samples = 3;
  prompt.run();
  ASSERT_EQ(alerts.shown.size(), 1u);
  const Alert& dialog = alerts.last();
  EXPECT_EQ(dialog.message, "문제 보내기");
  EXPECT_EQ(dialog.informativeText,
            "개발팀에 보내 수정에 씁니다. 앱·OS 버전과 쌓인 오류 7건(시간·교정 AI·오류 종류)이 "
            "함께 가고, 입력한 내용은 아래에서 고를 때만 보냅니다.");
  EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"보내기", "취소"}));
  EXPECT_EQ(dialog.form.popUp,
            (std::vector<std::string>{"맞춤법이 이상하게 고쳐짐", "맞춤법이 안 고쳐짐",
                                      "한글/영어 판단이 틀림", "입력이 멈추거나 느림", "기타"}));
  EXPECT_EQ(dialog.form.textPlaceholder, "자세한 상황 (선택)");
  EXPECT_EQ(dialog.form.checkboxTitle, "최근 교정한 문장 3개도 함께 보내기");
  EXPECT_TRUE(dialog.form.checkboxEnabled);
}

TEST_F(ReportPromptTest, NoSamplesOffersNoCheckboxAndNeverSendsThem) {
  prompt.run();
  EXPECT_EQ(alerts.last().form.checkboxTitle, std::nullopt) << "nothing to send, nothing offered";
  alerts.answer(0, testing::reportFields("기타", "", true));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_FALSE(sender.sent[0].includeSamples);
}

TEST_F(ReportPromptTest, SendTrimsTheDetailAndShowsTheResult) {
  sender.samples = 2;
  prompt.run();
  alerts.answer(0, testing::reportFields("한글/영어 판단이 틀림", " \n\t 영어로 바뀜 \n", true));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].category, "한글/영어 판단이 틀림");
  EXPECT_EQ(sender.sent[0].detail, "영어로 바뀜");
  EXPECT_TRUE(sender.sent[0].includeSamples);
  EXPECT_EQ(alerts.shown.size(), 1u) << "no result before the answer";
  sender.completion(true, "");
  EXPECT_EQ(alerts.last().message, "보냈습니다. 고맙습니다.");
  EXPECT_EQ(alerts.last().informativeText, "");
  EXPECT_EQ(alerts.last().buttons.size(), 1u);
}

TEST_F(ReportPromptTest, BlankDetailAndMissingCategory) {
  prompt.run();
  alerts.answer(0, testing::reportFields(std::nullopt, "   \n \r\n"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].category, "기타");
  EXPECT_EQ(sender.sent[0].detail, "");
}

// The advice fits the failure: a server that answered with an error is no fault of the
// user's connection.
TEST_F(ReportPromptTest, FailureShowsTheErrorAndAdviceThatFitsIt) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"서버 응답 503", "보고 서버에 문제가 있습니다. 잠시 뒤에 다시 시도해 주세요."},
      {"서버 응답 413", "보고 서버가 보고를 받지 않았습니다. 입력기를 업데이트한 뒤 다시 시도해 주세요."},
      {"연결할 수 없음", "인터넷 연결을 확인하고 다시 시도해 주세요."},
      {"시간 초과", "인터넷 연결을 확인하고 다시 시도해 주세요."},
      {"인증서 오류",
       "보고 서버의 인증서를 믿을 수 없습니다. 컴퓨터의 날짜와 시간, 프록시 설정을 확인해 주세요."},
  };
  for (const auto& [error, advice] : rows) {
    SCOPED_TRACE(error);
    prompt.run();
    alerts.answer(0, testing::reportFields("기타"));
    sender.completion(false, error);
    EXPECT_EQ(alerts.last().message, "보내지 못했습니다.");
    EXPECT_EQ(alerts.last().informativeText, error + "\n" + advice + " 쌓인 오류는 지워지지 않습니다.");
  }
}

TEST_F(ReportPromptTest, CancelOrCloseSendsNothing) {
  for (int button : {1, -1}) {
    SCOPED_TRACE(button);
    prompt.run();
    alerts.answer(button, testing::reportFields("기타", "x"));
  }
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(alerts.shown.size(), 2u);
  EXPECT_EQ(alerts.openCount(), 0u);
}

}  // namespace
}  // namespace sorim
