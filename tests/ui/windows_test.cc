#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>

#include "tests/app/windows/fake_updater.h"
#include "app/settings.h"
#include "platform/dispatch.h"
#include "tests/spell/fake_http.h"
#include "ui/mode_hud_view.h"
#include "ui/qt_app_windows.h"
#include "ui/window_style.h"

namespace sorim::ui {
namespace {

// Runs the event loop until the condition holds or 5 seconds have passed.
bool pumpUntil(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void pumpFor(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Nothing in the window is cut: every visible label, button and menu lies inside the window and
// is as wide as its text (a wrapped label as tall as its lines), unless it elides and then holds
// the whole text in its tooltip; push buttons keep their style's padding around the text.
void expectNothingClipped(QWidget* window) {
  const QRect inside = window->rect();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->isWindow()) continue;
    const QString name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
    SCOPED_TRACE(name.toStdString());
    const QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
    if (auto* label = dynamic_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_TRUE(inside.contains(area)) << "outside the window";
      if (auto* elided = dynamic_cast<ElidedLabel*>(label)) {
        EXPECT_GE(elided->width(), elided->fontMetrics().horizontalAdvance(elided->text()));
        EXPECT_EQ(elided->toolTip(), elided->isElided() ? elided->fullText() : QString());
      } else if (label->wordWrap()) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines cut off";
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, label->contentsRect().width(), 100000), Qt::TextWordWrap,
            label->textFormat() == Qt::RichText ? QString() : label->text());
        EXPECT_LE(needed.width(), label->contentsRect().width()) << "a word wider than the label";
      } else {
        EXPECT_GE(label->width(), label->sizeHint().width()) << "narrower than its text";
      }
    } else if (auto* button = dynamic_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
      SCOPED_TRACE(button->text().toStdString());
      EXPECT_TRUE(inside.contains(area)) << "outside the window";
      EXPECT_GE(button->width(), button->sizeHint().width()) << "narrower than its text";
      if (dynamic_cast<QPushButton*>(button)) {
        EXPECT_GE(button->width() - button->fontMetrics().horizontalAdvance(button->text()),
                  2 * PaddedButtonStyle::kButtonTextPadding)
            << "the text touches the border";
      }
    } else if (auto* combo = dynamic_cast<QComboBox*>(w)) {
      EXPECT_TRUE(inside.contains(area)) << "outside the window";
      EXPECT_GE(combo->width(), combo->sizeHint().width()) << "its choice is cut";
    }
  }
}

void screenshot(QWidget* widget, const QString& name) {
  const QString dir = SORIM_SCREENSHOT_DIR;
  QDir().mkpath(dir);
  pumpFor(30);  // pending layout requests
  if (widget->layout()) widget->layout()->activate();
  {
    SCOPED_TRACE(name.toStdString());
    expectNothingClipped(widget);
  }
  const QString path = dir + "/" + name + ".png";
  ASSERT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// Whether the run of the label's text stays on one line as the label lays it out.
bool onOneLine(QLabel* label, const QString& run) {
  QString text = label->text();
  text.replace('\n', QChar::LineSeparator);
  // The run as shown, with whatever invisible joiners the view put between its characters.
  qsizetype start = -1, end = -1;
  for (qsizetype at = text.indexOf(run.front()); at >= 0 && start < 0;
       at = text.indexOf(run.front(), at + 1)) {
    qsizetype i = at, matched = 0;
    while (i < text.size() && matched < run.size()) {
      if (text[i] == run[matched] || (text[i] == QChar(QChar::Nbsp) && run[matched] == ' '))
        ++matched;
      else if (text[i] != QChar(0x2060))
        break;
      ++i;
    }
    if (matched == run.size()) start = at, end = i - 1;
  }
  if (start < 0) return false;
  QTextLayout layout(text, label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
    line.setLineWidth(label->contentsRect().width());
  layout.endLayout();
  return layout.lineForTextPosition(static_cast<int>(start)).lineNumber() ==
         layout.lineForTextPosition(static_cast<int>(end)).lineNumber();
}

// The alerts open now, oldest first.
std::vector<AlertDialog*> openAlerts() {
  std::vector<AlertDialog*> alerts;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* alert = dynamic_cast<AlertDialog*>(w); alert && alert->isVisible())
      alerts.push_back(alert);
  return alerts;
}

AlertDialog* onlyAlert() {
  EXPECT_TRUE(pumpUntil([] { return openAlerts().size() == 1; }))
      << openAlerts().size() << " alerts open";
  auto alerts = openAlerts();
  return alerts.size() == 1 ? alerts[0] : nullptr;
}

QString labelText(QWidget* parent, const char* name) {
  auto* label = parent->findChild<QLabel*>(name);
  return label ? label->text() : QString("<no %1>").arg(name);
}

std::vector<std::string> buttonTitles(const AlertDialog* alert) {
  std::vector<std::string> titles;
  for (QPushButton* b : alert->buttons()) titles.push_back(b->text().toStdString());
  return titles;
}

// Every alert: the first button is the only default; the focus starts in the text field, or on
// the first button when there is none; Tab goes through the fields, then the buttons in the
// alert's order.
void expectDefaultAndFocus(AlertDialog* alert) {
  SCOPED_TRACE(labelText(alert, "message").toStdString());
  const auto& buttons = alert->buttons();
  ASSERT_FALSE(buttons.empty());
  for (size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(buttons[i]->isDefault(), i == 0) << i;
  QWidget* field = alert->secureField() ? static_cast<QWidget*>(alert->secureField())
                                        : static_cast<QWidget*>(alert->textField());
  EXPECT_EQ(alert->focusWidget(), field ? field : buttons[0]);

  std::vector<QWidget*> expected;
  for (QWidget* w : std::initializer_list<QWidget*>{alert->popUp(), alert->textField(),
                                                    alert->checkbox(), alert->secureField()})
    if (w && w->isEnabled()) expected.push_back(w);
  expected.insert(expected.end(), buttons.begin(), buttons.end());
  std::vector<QWidget*> tabOrder;
  QWidget* w = expected.front();
  do {
    if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisibleTo(alert) &&
        w->isEnabled())
      tabOrder.push_back(w);
    w = w->nextInFocusChain();
  } while (w != expected.front() && tabOrder.size() <= expected.size());
  EXPECT_EQ(tabOrder, expected);
}

// Presses Return where the focus is, as a person would.
void pressReturn(AlertDialog* alert) {
  QWidget* focus = alert->focusWidget() ? alert->focusWidget() : alert;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(focus, &press);
}

struct FakeSender : ReportSender {
  size_t pending = 12, samples = 3;
  std::vector<std::tuple<std::string, std::string, bool>> sent;
  std::function<void(bool, std::string)> completion;
  size_t pendingCount() override { return pending; }
  size_t sampleCount() override { return samples; }
  void sendManual(std::string category, std::string detail, bool includeSamples,
                  std::function<void(bool, std::string)> done) override {
    sent.emplace_back(category, detail, includeSamples);
    completion = std::move(done);
  }
};

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(openAlerts().empty()); }
  void TearDown() override {
    for (AlertDialog* alert : openAlerts()) alert->close();
    pumpFor(20);
  }

  QtAppWindows& windows() {
    if (!windows_) {
      windows_ = std::make_unique<QtAppWindows>(WindowDependencies{
          defaults, keys, keychain,
          [this](CloudProvider, const std::string& key, const std::string&, double) {
            return key == "sk-ant-good" ? APIKeyCheck::valid() : nextCheck;
          },
          main, pool, notifications, sender, updater,
          [this](SpellEngine) { return resolveTo; }, local,
          [] { return 1'800'000'000.0; }});
    }
    return *windows_;
  }

  platform::MemoryDefaultsStore defaults;
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<APIKeys> keys = std::make_shared<APIKeys>(
      keychain, [](const char*) -> std::optional<std::string> { return std::nullopt; });
  platform::GLibMainQueue main;  // the default GLib context, which Qt's loop dispatches
  platform::ThreadPool pool{1};
  platform::NotificationCenter notifications;
  FakeSender sender;
  testing::FakeUpdater updater;
  std::optional<SpellEngine> resolveTo;
  APIKeyCheck nextCheck = APIKeyCheck::valid();
  std::shared_ptr<LocalCorrector> local;  // none: the on-device engine is never available
  std::unique_ptr<QtAppWindows> windows_;
};

TEST(QtFrontTest, KoreanFontAndGLibMainLoop) {
  ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty())
      << "Qt finds no font for Korean: install fonts-nanum (scripts/install-deps)";
  const QFontMetrics metrics(QApplication::font());
  EXPECT_TRUE(metrics.inFontUcs4(U'한') || QFontDatabase::families(QFontDatabase::Korean).size() > 0);

  EXPECT_TRUE(QtApplication::runsGLibMainContext());
  // Our own dialogs never wait synchronously on the input method that runs on this thread.
  EXPECT_FALSE(qEnvironmentVariableIsSet("IBUS_ENABLE_SYNC_MODE"));

  // Work posted to the GLib main queue runs under Qt's event loop, also while an alert is open.
  int ran = 0;
  platform::GLibMainQueue queue;
  QtAlertPresenter alerts;
  alerts.present(notice("열려 있음", ""), [](AlertAnswer) {});
  queue.async([&ran] { ++ran; });
  queue.asyncAfter(0.05, [&ran] { ++ran; });
  EXPECT_TRUE(pumpUntil([&ran] { return ran == 2; })) << "the GLib main context is not dispatched";
  EXPECT_EQ(openAlerts().size(), 1u) << "the alert stays open meanwhile";
  openAlerts()[0]->close();
  pumpFor(10);
}

TEST_F(WindowsTest, ProblemReportDialog) {
  windows().runProblemReport();
  AlertDialog* dialog = onlyAlert();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(labelText(dialog, "message"), "문제 보내기");
  EXPECT_TRUE(labelText(dialog, "informative").contains("쌓인 오류 12건"));
  EXPECT_TRUE(dialog->isModal());
  EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
  ASSERT_TRUE(dialog->popUp() && dialog->textField() && dialog->checkbox());
  EXPECT_EQ(dialog->findChild<QWidget*>("form")->size(), QSize(340, 90));
  EXPECT_EQ(dialog->popUp()->width(), 340);
  EXPECT_EQ(dialog->textField()->width(), 340);
  EXPECT_EQ(dialog->popUp()->count(), 5);
  EXPECT_EQ(dialog->popUp()->currentText(), "맞춤법이 이상하게 고쳐짐");
  EXPECT_EQ(dialog->textField()->placeholderText(), "자세한 상황 (선택)");
  EXPECT_EQ(dialog->checkbox()->text(), "최근 교정한 문장 3개도 함께 보내기");
  EXPECT_TRUE(dialog->checkbox()->isEnabled());
  EXPECT_FALSE(dialog->checkbox()->isChecked());
  EXPECT_EQ(buttonTitles(dialog), (std::vector<std::string>{"보내기", "취소"}));
  EXPECT_TRUE(dialog->buttons()[0]->isDefault());
  // The first button is the rightmost.
  EXPECT_GT(dialog->buttons()[0]->x(), dialog->buttons()[1]->x());
  expectDefaultAndFocus(dialog);
  screenshot(dialog, "report");

  dialog->popUp()->setCurrentIndex(2);
  dialog->textField()->setText("  영어로 바뀌었어요\n ");
  dialog->checkbox()->setChecked(true);
  screenshot(dialog, "report-filled");
  dialog->buttons()[0]->click();
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0], std::make_tuple(std::string("한글/영어 판단이 틀림"),
                                            std::string("영어로 바뀌었어요"), true));
  EXPECT_TRUE(pumpUntil([] { return openAlerts().empty(); }));

  sender.completion(false, "서버 응답 503");
  AlertDialog* failed = onlyAlert();
  ASSERT_TRUE(failed);
  EXPECT_EQ(labelText(failed, "message"), "보내지 못했습니다.");
  EXPECT_TRUE(labelText(failed, "informative").startsWith("서버 응답 503\n보고 서버에 문제가"))
      << "the server's trouble, not the internet's";
  EXPECT_EQ(buttonTitles(failed), std::vector<std::string>{"확인"});
  expectDefaultAndFocus(failed);
  screenshot(failed, "report-failed");
  failed->buttons()[0]->click();

  sender.samples = 0;
  windows().runProblemReport();
  dialog = onlyAlert();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->checkbox(), nullptr) << "no sample to send, none offered";
  expectDefaultAndFocus(dialog);
  screenshot(dialog, "report-no-samples");
  dialog->buttons()[1]->click();
  pumpFor(20);
  EXPECT_EQ(sender.sent.size(), 1u) << "cancel sends nothing";
  EXPECT_TRUE(openAlerts().empty()) << "and shows no result";

  // Return in the description field sends.
  windows().runProblemReport();
  pressReturn(onlyAlert());
  ASSERT_EQ(sender.sent.size(), 2u);
  sender.completion(true, "");
  AlertDialog* sent = onlyAlert();
  ASSERT_TRUE(sent);
  EXPECT_EQ(labelText(sent, "message"), "보냈습니다. 고맙습니다.");
  expectDefaultAndFocus(sent);
  screenshot(sent, "report-sent");
}

// A window process (`sorim --report`, as Fcitx5 opens it): after "보내기" the dialog, its last
// window, closes; the process runs on until the report has been answered and its notice read.
TEST_F(WindowsTest, AWindowProcessLivesUntilItsReportIsAnsweredAndRead) {
  WorkInFlight work;
  QtAppWindows reportWindows(WindowDependencies{
      defaults, keys, keychain,
      [](CloudProvider, const std::string&, const std::string&, double) {
        return APIKeyCheck::valid();
      },
      main, pool, notifications, sender, updater, [](SpellEngine) { return std::nullopt; }, local,
      [] { return 1'800'000'000.0; }, &work});
  const std::shared_ptr<void> quitWhenDone = quitWhenWindowsAndWorkAreDone(work);
  QObject timers;  // ends the timers with the test
  bool answered = false, noticeRead = false;
  reportWindows.runProblemReport();
  QTimer::singleShot(0, &timers, [&] {
    onlyAlert()->buttons()[0]->click();  // "보내기": the only window closes
    // The service answers a while later, on the main loop.
    QTimer::singleShot(200, &timers, [&] {
      ASSERT_TRUE(sender.completion);
      sender.completion(true, "");
      answered = true;
      QTimer::singleShot(50, &timers, [&] {
        AlertDialog* notice = onlyAlert();
        ASSERT_TRUE(notice);
        EXPECT_EQ(labelText(notice, "message"), "보냈습니다. 고맙습니다.");
        noticeRead = true;
        notice->buttons()[0]->click();
      });
    });
  });
  QTimer::singleShot(20000, &timers, [] { QApplication::quit(); });  // never hangs the run
  QApplication::exec();
  EXPECT_TRUE(answered) << "the process ended before the report was answered";
  EXPECT_TRUE(noticeRead) << "the process ended before its notice was shown";
}

TEST_F(WindowsTest, KeyPrompt) {
  QGuiApplication::clipboard()->setText("sk-ant-good\n");
  keychain->add(std::string(kLegacyClaudeService), "me", "legacy", "sk-ant-legacy");
  int saved = 0;
  windows().keyPrompt().run(CloudProvider::claude, [&saved] { ++saved; });
  AlertDialog* prompt = onlyAlert();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(labelText(prompt, "message"), "Claude API 키");
  EXPECT_TRUE(labelText(prompt, "informative").contains("이 컴퓨터의 키체인"));
  ASSERT_TRUE(prompt->secureField());
  EXPECT_EQ(prompt->secureField()->size(), QSize(320, 24));
  EXPECT_EQ(prompt->secureField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(prompt->secureField()->placeholderText(), "sk-ant-…");
  EXPECT_EQ(prompt->secureField()->text(), "sk-ant-good");
  EXPECT_EQ(buttonTitles(prompt),
            (std::vector<std::string>{"확인 후 저장", "취소", "penwise 키 가져오기"}));
  expectDefaultAndFocus(prompt);
  EXPECT_TRUE(onOneLine(prompt->findChild<QLabel*>("informative"), "sk-ant-…"))
      << "the key's prefix is never broken across lines";
  screenshot(prompt, "key-prompt");

  // Control+V pastes into the masked field.
  prompt->secureField()->clear();
  QGuiApplication::clipboard()->setText("sk-ant-pasted");
  QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "v");
  QApplication::sendEvent(prompt->secureField(), &paste);
  EXPECT_EQ(prompt->secureField()->text(), "sk-ant-pasted");

  // Return in the key field checks and stores the key.
  prompt->secureField()->setText("sk-ant-good");
  pressReturn(prompt);
  AlertDialog* done = onlyAlert();  // after the check on the pool, back on the main loop
  ASSERT_TRUE(done);
  EXPECT_EQ(labelText(done, "message"), "키를 저장했습니다.");
  EXPECT_EQ(saved, 1);
  expectDefaultAndFocus(done);
  screenshot(done, "key-saved");
  done->buttons()[0]->click();

  nextCheck = {APIKeyCheck::Kind::unreachable, "네트워크 오류: 연결할 수 없음"};
  QGuiApplication::clipboard()->clear();
  windows().keyPrompt().run(CloudProvider::claude, [&saved] { ++saved; });
  prompt = onlyAlert();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->secureField()->text(), "");
  EXPECT_EQ(buttonTitles(prompt), (std::vector<std::string>{"확인 후 저장", "취소", "저장된 키 삭제",
                                                            "penwise 키 가져오기"}));
  prompt->secureField()->setText("sk-ant-offline");
  prompt->buttons()[0]->click();
  AlertDialog* question = onlyAlert();
  ASSERT_TRUE(question);
  EXPECT_EQ(labelText(question, "message"), "키를 확인하지 못했습니다.");
  EXPECT_EQ(buttonTitles(question), (std::vector<std::string>{"저장", "취소"}));
  EXPECT_EQ(labelText(question, "informative"), "네트워크 오류: 연결할 수 없음\n확인 없이 저장할까요?");
  expectDefaultAndFocus(question);
  screenshot(question, "key-unverified");
  // Return answers "저장": the key is stored unchecked.
  pressReturn(question);
  AlertDialog* stored = onlyAlert();
  ASSERT_TRUE(stored);
  EXPECT_EQ(labelText(stored, "message"), "키를 저장했습니다.");
  EXPECT_EQ(keys->apiKey(CloudProvider::claude), "sk-ant-offline");
  EXPECT_EQ(saved, 2);
  stored->buttons()[0]->click();
  pumpFor(20);
  EXPECT_TRUE(openAlerts().empty());

  nextCheck = {APIKeyCheck::Kind::invalid, "Anthropic이(가) 키를 거부했습니다"};
  windows().keyPrompt().run(CloudProvider::claude, {});
  prompt = onlyAlert();
  prompt->secureField()->setText("sk-ant-bad");
  prompt->buttons()[0]->click();
  AlertDialog* refused = onlyAlert();
  ASSERT_TRUE(refused);
  EXPECT_EQ(labelText(refused, "message"), "키를 저장하지 않았습니다.");
  EXPECT_EQ(labelText(refused, "informative"), "Anthropic이(가) 키를 거부했습니다");
  expectDefaultAndFocus(refused);
  screenshot(refused, "key-refused");
  refused->buttons()[0]->click();
  pumpFor(20);

  // Every provider's prompt keeps its key prefix on one line.
  for (CloudProvider provider : kAllCloudProviders) {
    SCOPED_TRACE(std::string(name(provider)));
    windows().keyPrompt().run(provider, {});
    AlertDialog* shown = onlyAlert();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(onOneLine(shown->findChild<QLabel*>("informative"),
                          QString::fromUtf8(keyPlaceholder(provider))));
    pumpFor(30);  // pending layout requests
    expectNothingClipped(shown);
    shown->close();
    pumpFor(20);
  }
}

TEST_F(WindowsTest, AISettingsWindow) {
  defaults.set(Settings::kSpellEngine, std::string("apple"));
  ASSERT_EQ(keys->saveKey(CloudProvider::claude, "sk-ant-good"), platform::KeychainStatus::success);
  keychain->add(keyStore(CloudProvider::gemini).service, keyStore(CloudProvider::gemini).account,
                "sorim", "  ");  // exists, reads as empty
  windows().showAISettings();
  AISettingsWindow* window = windows().aiSettingsWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "AI 설정");
  EXPECT_EQ(window->width(), 460);
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(window->engineButton(SpellEngine::automatic)->isChecked());
  EXPECT_EQ(defaults.string(Settings::kSpellEngine), "auto");
  EXPECT_EQ(window->engineButton(SpellEngine::onDevice)->text(),
            "로컬 모델 · 이 컴퓨터에서 처리, 무료 (사용 불가)");
  EXPECT_TRUE(window->engineButton(SpellEngine::onDevice)->isEnabled());
  EXPECT_EQ(window->engineButton(SpellEngine::openai)->text(), "ChatGPT (OpenAI)");

  const auto& claude = window->row(CloudProvider::claude);
  EXPECT_EQ(claude.status->text(), "키 저장됨");
  EXPECT_EQ(claude.enterKey->text(), "키 변경…");
  EXPECT_TRUE(claude.deleteKey->isVisible());
  EXPECT_TRUE(claude.test->isVisible());
  EXPECT_EQ(claude.model->currentText(), "Claude Haiku 5.5 · 추천 · 빠르고 저렴");
  EXPECT_EQ(claude.console->fullText(), "console.anthropic.com/settings/keys");
  const auto& openai = window->row(CloudProvider::openai);
  EXPECT_EQ(openai.status->text(), "키 없음");
  EXPECT_EQ(openai.enterKey->text(), "키 입력…");
  EXPECT_FALSE(openai.deleteKey->isVisible());
  EXPECT_FALSE(openai.test->isVisible());
  const auto& gemini = window->row(CloudProvider::gemini);
  EXPECT_EQ(gemini.status->text(), "키 다시 입력 필요");
  EXPECT_EQ(gemini.enterKey->text(), "키 변경…");
  EXPECT_TRUE(gemini.deleteKey->isVisible());
  EXPECT_FALSE(gemini.test->isVisible());
  screenshot(window, "ai-settings");

  // A test: disabled and spinning while it runs, then "연결됨" in green.
  nextCheck = APIKeyCheck::valid();
  claude.test->click();
  EXPECT_FALSE(claude.test->isEnabled());
  EXPECT_TRUE(claude.progress->isVisible());
  EXPECT_TRUE(pumpUntil([&] { return claude.result->isVisible(); }));
  EXPECT_EQ(claude.result->text(), "연결됨");
  EXPECT_TRUE(claude.test->isEnabled());
  screenshot(window, "ai-settings-connected");

  // A long message is shown whole, within the window.
  nextCheck = {APIKeyCheck::Kind::unreachable,
               "네트워크 오류: 주소를 찾을 수 없음 · 인터넷 연결과 프록시 설정을 확인해 주세요"};
  keys->saveKey(CloudProvider::claude, "sk-ant-unknown-host");
  claude.test->click();
  EXPECT_TRUE(pumpUntil([&] { return claude.test->isEnabled(); }));
  EXPECT_EQ(claude.result->text().toStdString(), nextCheck.message);
  screenshot(window, "ai-settings-long-result");
  keys->saveKey(CloudProvider::claude, "sk-ant-good");
  nextCheck = APIKeyCheck::valid();
  claude.test->click();
  EXPECT_TRUE(pumpUntil([&] { return claude.result->text() == "연결됨"; }));

  // Another model clears it.
  claude.model->setCurrentIndex(1);
  emit claude.model->activated(1);
  EXPECT_FALSE(claude.result->isVisible());
  EXPECT_EQ(Settings(defaults).spellModel(CloudProvider::claude), "claude-sonnet-5-5");

  window->engineButton(SpellEngine::gemini)->click();
  EXPECT_EQ(defaults.string(Settings::kSpellEngine), "gemini");

  // After a delete the row keeps its address whole.
  gemini.deleteKey->click();
  EXPECT_EQ(gemini.status->text(), "키 없음");
  EXPECT_FALSE(gemini.console->isElided());
  screenshot(window, "ai-settings-deleted");

  // Closing hides; showing again reuses the window.
  window->close();
  EXPECT_FALSE(window->isVisible());
  windows().showAISettings();
  EXPECT_EQ(windows().aiSettingsWindow(), window);
  EXPECT_TRUE(window->isVisible());

  // "키 입력…" opens the key prompt for that provider.
  openai.enterKey->click();
  AlertDialog* prompt = onlyAlert();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(labelText(prompt, "message"), "ChatGPT API 키");
}

TEST_F(WindowsTest, AISettingsLocalServerRow) {
  auto http = std::make_shared<sorim::testing::FakeHttpClient>([](const platform::HttpRequest&) {
    return sorim::testing::modelsAnswer(
        {"qwen2.5:1.5b", "<b>exaone</b>",
         "hf.co/someone/한국어-모델-이름이-아주-긴-것-e\u0301-far-too-long-for-one-line-GGUF:Q4_K_M"});
  });
  local = LocalCorrector::create(http, [this] {
    const Settings settings(defaults);
    return LocalServerChoice{settings.spellLocalUrl(), settings.spellLocalModel()};
  });
  windows().showAISettings();  // asks the server
  AISettingsWindow* window = windows().aiSettingsWindow();
  ASSERT_TRUE(window);
  const auto& row = window->localRow();
  EXPECT_EQ(row.title->text(), "이 컴퓨터에서 처리");
  EXPECT_TRUE(pumpUntil([&] { return row.status->fullText() == "연결됨 · qwen2.5:1.5b"; }))
      << row.status->fullText().toStdString();
  EXPECT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(row.model->count(), 3);
  EXPECT_EQ(row.model->currentText(), "qwen2.5:1.5b");
  EXPECT_TRUE(row.model->isEnabled());
  EXPECT_EQ(row.status->textFormat(), Qt::PlainText) << "a name from the server is shown as text";
  EXPECT_EQ(window->engineButton(SpellEngine::onDevice)->text(),
            "로컬 모델 · 이 컴퓨터에서 처리, 무료");
  EXPECT_LE(row.hint->width(), AISettingsWindow::kWidth - 40);
  screenshot(window, "ai-settings-local");

  emit row.model->activated(1);
  EXPECT_EQ(defaults.string(Settings::kSpellLocalModel), "<b>exaone</b>");
  EXPECT_EQ(row.status->fullText(), "연결됨 · <b>exaone</b>");
  EXPECT_TRUE(pumpUntil([&] { return !row.status->isElided(); }))
      << "a short name fits: " << row.status->text().toStdString();
  // A name too long for the line is elided, whole in the tooltip.
  emit row.model->activated(2);
  EXPECT_TRUE(pumpUntil([&] { return row.status->isElided(); }));
  EXPECT_TRUE(row.status->toolTip().endsWith("GGUF:Q4_K_M"));
  EXPECT_LE(row.title->width() + row.status->width(), AISettingsWindow::kWidth - 40);
  expectNothingClipped(window);
  screenshot(window, "ai-settings-local-long");

  // The long name in the picker is elided in the middle with "…", cut between characters.
  const QString full = row.model->currentText();
  const QString shown = row.model->shownText();
  ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  const QString left = shown.section(QChar(0x2026), 0, 0), right = shown.section(QChar(0x2026), 1);
  EXPECT_TRUE(full.startsWith(left) && full.endsWith(right));
  EXPECT_LT(left.size() + right.size(), full.size());
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, full);
  graphemes.setPosition(left.size());
  EXPECT_TRUE(graphemes.isAtBoundary()) << "the cut on the left is inside a character";
  graphemes.setPosition(full.size() - right.size());
  EXPECT_TRUE(graphemes.isAtBoundary()) << "the cut on the right is inside a character";
  EXPECT_EQ(row.model->itemData(row.model->currentIndex(), Qt::ToolTipRole).toString(), full);

  // The server stops; "연결 시험" asks again.
  http->setHandler([](const platform::HttpRequest&) { return platform::HttpError{"refused"}; });
  row.recheck->click();
  EXPECT_TRUE(pumpUntil([&] { return row.status->fullText() == "서버 없음"; }));
  EXPECT_EQ(row.model->count(), 0);
  EXPECT_FALSE(row.model->isEnabled());
  EXPECT_TRUE(row.hint->text().contains("ollama serve"));
  EXPECT_EQ(window->engineButton(SpellEngine::onDevice)->text(),
            "로컬 모델 · 이 컴퓨터에서 처리, 무료 (사용 불가)");
  screenshot(window, "ai-settings-local-none");
}

// The address is set in the window; a plain http address to another machine is refused with
// the reason, an https one elsewhere is used and named as another computer; a chosen model the
// server lacks is said to be missing, with the listed ones offered.
TEST_F(WindowsTest, AISettingsLocalServerAddressAndModel) {
  auto http = std::make_shared<sorim::testing::FakeHttpClient>([](const platform::HttpRequest& r) {
    if (r.url.starts_with("https://gpu.example.org")) return sorim::testing::modelsAnswer({"gemma3:4b"});
    return sorim::testing::modelsAnswer({"qwen2.5:1.5b", "gemma3:4b"});
  });
  local = LocalCorrector::create(http, [this] {
    const Settings settings(defaults);
    return LocalServerChoice{settings.spellLocalUrl(), settings.spellLocalModel()};
  });
  defaults.set(Settings::kSpellLocalModel, std::string("qwen2.5:7b"));
  windows().showAISettings();
  AISettingsWindow* window = windows().aiSettingsWindow();
  ASSERT_TRUE(window);
  const auto& row = window->localRow();
  EXPECT_EQ(row.url->text(), "http://127.0.0.1:11434/v1");
  EXPECT_TRUE(pumpUntil([&] { return row.status->fullText() == "qwen2.5:7b 모델이 서버에 없음"; }))
      << row.status->fullText().toStdString();
  EXPECT_EQ(row.model->count(), 3);
  EXPECT_EQ(row.model->currentText(), "qwen2.5:7b (서버에 없음)");
  EXPECT_EQ(row.model->itemText(1), "qwen2.5:1.5b");
  screenshot(window, "ai-settings-local-missing-model");
  emit row.model->activated(2);
  EXPECT_EQ(row.status->fullText(), "연결됨 · gemma3:4b");
  EXPECT_EQ(row.model->count(), 2);

  // llama.cpp's server on its own port.
  row.url->setText("http://127.0.0.1:8080/v1");
  row.recheck->click();
  EXPECT_EQ(defaults.string(Settings::kSpellLocalUrl), "http://127.0.0.1:8080/v1");
  EXPECT_TRUE(pumpUntil([&] { return http->requests().back().url == "http://127.0.0.1:8080/v1/models"; }));

  EXPECT_TRUE(pumpUntil([&] { return row.recheck->isEnabled(); })) << "one test at a time";
  row.url->setText("http://192.168.0.7:8080/v1");
  row.recheck->click();
  EXPECT_TRUE(row.urlError->isVisible());
  EXPECT_FALSE(row.urlError->text().contains("https"));
  EXPECT_EQ(defaults.string(Settings::kSpellLocalUrl), "http://127.0.0.1:8080/v1") << "kept";
  screenshot(window, "ai-settings-local-bad-address");

  row.url->setText("https://gpu.example.org/v1");
  emit row.url->returnPressed();
  EXPECT_FALSE(row.urlError->isVisible());
  EXPECT_TRUE(pumpUntil([&] { return row.status->fullText() == "연결됨 · gemma3:4b"; }));
  EXPECT_EQ(row.title->text(), "다른 컴퓨터(gpu.example.org)에서 처리");
  EXPECT_EQ(window->engineButton(SpellEngine::onDevice)->text(),
            "로컬 모델 · 다른 컴퓨터(gpu.example.org)에서 처리, 무료");
  EXPECT_TRUE(window->findChild<QLabel*>("caption")->text().contains("그 컴퓨터로 전송"));
  screenshot(window, "ai-settings-local-other-computer");
}

TEST_F(WindowsTest, AISettingsKeyFromTheEnvironment) {
  keys = std::make_shared<APIKeys>(keychain, [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "OPENAI_API_KEY") return "sk-from-env";
    return std::nullopt;
  });
  windows().showAISettings();
  AISettingsWindow* window = windows().aiSettingsWindow();
  ASSERT_TRUE(window);
  const auto& openai = window->row(CloudProvider::openai);
  EXPECT_EQ(openai.status->text(), "환경 변수 키 (OPENAI_API_KEY)");
  EXPECT_FALSE(openai.enterKey->isVisible());
  EXPECT_TRUE(openai.test->isVisible());
  openai.deleteKey->click();
  EXPECT_EQ(openai.status->text(), "환경 변수 키 (OPENAI_API_KEY)");
  EXPECT_TRUE(openai.result->isVisible());
  EXPECT_TRUE(openai.result->text().startsWith("환경 변수 OPENAI_API_KEY의 키는 여기서 지울 수 없습니다"));
  screenshot(window, "ai-settings-environment-key");
}

TEST_F(WindowsTest, AboutWindow) {
  updater.notes = "맞춤법 교정이 빨라졌습니다.";
  updater.checked = platform::Date{1'799'990'000};
  resolveTo = SpellEngine::claude;
  windows().showAbout();
  AboutWindow* about = windows().aboutWindow();
  ASSERT_TRUE(about);
  EXPECT_EQ(about->windowTitle(), "정보");
  EXPECT_EQ(about->width(), 440);
  EXPECT_EQ(about->minimumSize(), about->maximumSize());
  EXPECT_EQ(about->version()->text(), "버전 1.4.0 (빌드 57) · 정식");
  EXPECT_EQ(about->status()->text(), "아직 확인하지 않았습니다");
  EXPECT_FALSE(about->progress()->isVisible());
  EXPECT_TRUE(about->lastChecked()->text().startsWith("마지막 확인: 2027. 1. "));
  EXPECT_TRUE(about->autoUpdate()->isChecked());
  EXPECT_TRUE(about->checkNow()->isEnabled());
  EXPECT_FALSE(about->development()->isVisible());
  EXPECT_TRUE(about->notesRow()->isVisible());
  EXPECT_EQ(about->engine()->text(), "Claude Haiku 5.5 · 키 다시 입력 필요");
  EXPECT_EQ(about->copyright()->text(), "© 2027 sorim 개발팀");
  EXPECT_EQ(about->credit()->text().remove(QChar(0x2060)).replace(QChar(QChar::Nbsp), ' ').toStdString(),
            AboutModel::dataCreditLine());
  EXPECT_TRUE(onOneLine(about->credit(), "CC BY-SA 4.0"));
  const QString details = about->creditDetails()->text();
  EXPECT_TRUE(details.contains(">자세히</a>")) << details.toStdString();
  const QString href = details.section('"', 1, 1);
  EXPECT_TRUE(QFileInfo::exists(QUrl(href).toLocalFile())) << href.toStdString();
  EXPECT_TRUE(about->creditDetails()->openExternalLinks());
  screenshot(about, "about");

  // "지금 확인": the indicator shows and the button is disabled until the updater posts.
  about->checkNow()->click();
  EXPECT_EQ(updater.checks, std::vector<bool>{true});
  EXPECT_TRUE(about->progress()->isVisible());
  EXPECT_FALSE(about->checkNow()->isEnabled());
  EXPECT_EQ(about->status()->text(), "확인하는 중…");
  screenshot(about, "about-checking");
  updater.running = false;
  updater.status = "최신 버전입니다";
  notifications.post(std::string(UpdaterState::kChanged));
  EXPECT_FALSE(about->progress()->isVisible());
  EXPECT_TRUE(about->checkNow()->isEnabled());
  EXPECT_EQ(about->status()->text(), "최신 버전입니다");

  about->autoUpdate()->setChecked(false);
  EXPECT_EQ(defaults.boolean(Settings::kUpdateAuto), false);

  // One window, however often it is shown.
  const auto countAbout = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "about") ++n;
    return n;
  };
  windows().showAbout();
  windows().showAbout();
  EXPECT_EQ(countAbout(), 1);
  EXPECT_EQ(windows().aboutWindow(), about);
  EXPECT_FALSE(about->autoUpdate()->isChecked());

  // A development build with spelling off.
  updater.enabled = false;
  updater.channelName = "개발 빌드";
  updater.notes.reset();
  defaults.set(Settings::kSpellEnabled, false);
  windows().showAbout();
  EXPECT_TRUE(about->development()->isVisible());
  EXPECT_EQ(about->development()->text(), "개발 빌드 · 자동 업데이트 없음");
  EXPECT_FALSE(about->checkNow()->isVisible());
  EXPECT_FALSE(about->notesRow()->isVisible());
  EXPECT_TRUE(about->version()->text().endsWith("· 개발 빌드"));
  EXPECT_EQ(about->engine()->text(), "맞춤법 교정 꺼짐");
  screenshot(about, "about-development");

  // Its buttons open the report and the AI settings.
  about->findChild<QPushButton*>("report")->click();
  AlertDialog* report = onlyAlert();
  ASSERT_TRUE(report);
  report->close();
  about->findChild<QPushButton*>("settings")->click();
  ASSERT_TRUE(windows().aiSettingsWindow());
  EXPECT_TRUE(windows().aiSettingsWindow()->isVisible());
}

struct NoCaretClient : platform::InputClient {
  std::optional<std::string> bundleIdentifier() override { return std::nullopt; }
  void setMarkedText(const std::string&, platform::TextRange, platform::TextRange) override {}
  void insertText(const std::string&, platform::TextRange) override {}
  platform::TextRange selectedRange() override { return {}; }
  std::optional<std::string> textInRange(platform::TextRange) override { return std::nullopt; }
  platform::Rect caretLineRect() override { return caret; }
  platform::Rect caret;
};

TEST(ModeHUDViewTest, PanelGeometryAndFade) {
  QtModeHUDView view;
  platform::GLibMainQueue main;
  ModeHUD hud(main, view);
  NoCaretClient client;
  const double screen = QtModeHUDView::screenHeight();
  ASSERT_GT(screen, 100);
  client.caret = {200, screen - 300, 2, 18};  // y upward: 300 px from the top
  hud.show("가/A 자동", client, 0.2);
  ModeHUDPanel* panel = view.panel();
  ASSERT_TRUE(panel->isVisible());
  const Size label = view.fitLabel("가/A 자동");
  EXPECT_EQ(panel->geometry(), QRect(200, 300 + 6, static_cast<int>(label.width + 24), 28));
  EXPECT_EQ(panel->label()->font().pixelSize(), 13);
  EXPECT_EQ(panel->label()->font().weight(), QFont::DemiBold);
  EXPECT_EQ(panel->label()->alignment(), Qt::AlignCenter);
  EXPECT_EQ(panel->label()->x(), 12);
  const Qt::WindowFlags flags = panel->windowFlags();
  for (Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                              Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(QApplication::activeWindow(), nullptr);
  screenshot(panel, "mode-hud");

  hud.show("맞춤법 교정 못 함 · 응답이 늦어 건너뜀", client, 0.2);
  EXPECT_GT(panel->width(), 200);
  EXPECT_EQ(panel->height(), 28);
  screenshot(panel, "mode-hud-long");
  // Why answers are thrown away, told once.
  hud.show("맞춤법 교정 못 함 · 답이 뜻을 바꿔 버림 (부정 표현)", client, 0.2);
  EXPECT_GE(panel->label()->width(), panel->label()->sizeHint().width());
  screenshot(panel, "mode-hud-discarded");
  EXPECT_TRUE(pumpUntil([panel] { return !panel->isVisible(); })) << "faded out and hidden";
}

}  // namespace
}  // namespace sorim::ui
