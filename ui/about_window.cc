/*
 * Builds the about window once and afterwards only refills it. The constructor lays out the
 * header, the update row, the release notes, the engine line, the buttons and the credits, then
 * subscribes to the model and calls render(). render() reads the current state from the model and
 * writes it into the widgets, on each notification and each time the window is shown. Input goes
 * the other way: the checkbox and the check button call the model, and the two lower buttons call
 * the functions handed in by the creator. The destructor ends the subscription.
 */
#include "ui/about_window.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/qt_alerts.h"
#include "ui/window_style.h"

namespace sorim::ui {
namespace {

// "가A" in white, 22 px bold, centred in a 56 × 56 rounded square of the accent colour.
class Badge : public QWidget {
 public:
  // paintEvent() draws with these same numbers, so the two must change together.
  Badge() { setFixedSize(56, 56); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, 56, 56), 13, 13);
    // The colour is looked up at each paint, so a changed palette shows at the next repaint.
    p.fillPath(square, palette().color(QPalette::Highlight));
    QFont font = p.font();
    font.setPixelSize(22);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, "가A");
  }
};

// Returned without a parent; the layout it is added to hands it to the window, which then deletes
// it.
QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// A row: the label in a 64-wide secondary column, 12 apart from its content.
QWidget* row(const QString& label, QWidget* content) {
  // Adding the content to this layout makes the box its parent, so hiding the returned widget
  // hides label and content together. render() uses that for the release notes.
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* title = new QLabel(label);
  title->setFixedWidth(64);
  // Keeps the label level with the first line when the content wraps over several.
  title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextColor(title, secondaryColor());
  layout->addWidget(title, 0, Qt::AlignTop);
  layout->addWidget(content, 1);
  return box;
}

}  // namespace

// Both paths are fixed when the program is built. Only the installed one is tested; the source
// path is returned whether or not the file is there.
QString AboutWindow::creditsFile() {
  // The installed copy; a program run from its build tree has only the source's.
  const QString installed = QStringLiteral(SORIM_INSTALLED_CREDITS_FILE);
  if (QFileInfo::exists(installed)) return installed;
  return QStringLiteral(SORIM_SOURCE_CREDITS_FILE);
}

// CustomizeWindowHint turns off the default title bar buttons, so only the title and the close
// button named here remain, and the window stays above others. There is no parent widget, so the
// creator has to manage the window's lifetime.
AboutWindow::AboutWindow(std::shared_ptr<AboutModel> model, std::function<void()> runProblemReport,
                         std::function<void()> showAISettings)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint),
      model_(std::move(model)) {
  setObjectName("about");
  setWindowTitle("정보");
  constexpr int kMargin = 22;
  const int inner = kWidth - 2 * kMargin;
  // 64 and 12 are the label width and the gap used by row() and must follow them. With a margin of
  // 22 on both sides, the content comes out 120 narrower than the window.
  const int content = inner - 64 - 12;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(14);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Ties the window to the layout's size hint: the user cannot resize it, and it grows or shrinks
  // when rows appear or go. The labels that wrap therefore need a fixed width to wrap at.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Header.
  auto* header = new QWidget;
  header->setFixedWidth(inner);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  headerLayout->setSpacing(14);
  headerLayout->addWidget(new Badge);
  auto* names = new QVBoxLayout;
  names->setSpacing(3);
  auto* product = new QLabel(qstr(AboutModel::productName()));
  QFont title = product->font();
  title.setPixelSize(22);
  title.setBold(true);
  product->setFont(title);
  version_ = new QLabel;
  version_->setObjectName("version");
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColor(version_, secondaryColor());
  names->addStretch(1);
  names->addWidget(product);
  names->addWidget(version_);
  names->addStretch(1);
  headerLayout->addLayout(names, 1);
  layout->addWidget(header);
  layout->addWidget(divider());

  // The update row: either the development-build text or the updater's state.
  auto* updateBox = new QWidget;
  auto* updateLayout = new QVBoxLayout(updateBox);
  updateLayout->setContentsMargins(0, 0, 0, 0);
  updateLayout->setSpacing(0);
  development_ = new QLabel("개발 빌드 · 자동 업데이트 없음");
  development_->setObjectName("development");
  setTextColor(development_, secondaryColor());
  updateLayout->addWidget(development_);
  // One container for the updater's controls, so render() can swap them as a whole against the
  // development text.
  updating_ = new QWidget;
  auto* updating = new QVBoxLayout(updating_);
  updating->setContentsMargins(0, 0, 0, 0);
  updating->setSpacing(6);
  auto* statusLine = new QHBoxLayout;
  progress_ = new QProgressBar;
  // An empty range makes the bar a busy indicator, as the length of a check is not known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(32, 8);
  status_ = new QLabel;
  status_->setObjectName("status");
  status_->setWordWrap(true);
  statusLine->addWidget(progress_);
  statusLine->addWidget(status_, 1);
  updating->addLayout(statusLine);
  lastChecked_ = new QLabel;
  lastChecked_->setObjectName("lastChecked");
  styleCaption(lastChecked_, true);
  updating->addWidget(lastChecked_);
  auto* controls = new QHBoxLayout;
  autoUpdate_ = new QCheckBox("자동 업데이트");
  autoUpdate_->setObjectName("autoUpdate");
  // toggled also fires when render() sets the box from the model. The comparison stops that value
  // from being written straight back; only a change that differs from the model goes through.
  connect(autoUpdate_, &QCheckBox::toggled, this, [this](bool on) {
    if (on != model_->autoUpdate()) model_->setAutoUpdate(on);
  });
  checkNow_ = new QPushButton("지금 확인");
  checkNow_->setObjectName("checkNow");
  // Changes no widget itself: the bar, the status text and the button follow at the next render().
  connect(checkNow_, &QPushButton::clicked, this, [this] { model_->checkNow(); });
  controls->addWidget(autoUpdate_);
  controls->addWidget(checkNow_);
  controls->addStretch(1);
  updating->addLayout(controls);
  updateLayout->addWidget(updating_);
  updateBox->setFixedWidth(content);
  layout->addWidget(row("업데이트", updateBox));

  notes_ = new QLabel;
  notes_->setObjectName("notes");
  notes_->setWordWrap(true);
  notes_->setFixedWidth(content);
  // The whole row is kept, not just the text label, so that its title disappears with it when
  // there are no notes.
  notesRow_ = row("변경 내용", notes_);
  layout->addWidget(notesRow_);

  engine_ = new QLabel;
  engine_->setObjectName("engine");
  engine_->setFixedWidth(content);
  layout->addWidget(row("교정 AI", engine_));
  layout->addWidget(divider());

  auto* buttons = new QHBoxLayout;
  auto* report = new QPushButton("문제 보내기…");
  report->setObjectName("report");
  // The function is moved into the handler, which owns it from then on. A click calls it without a
  // test, so the creator must pass a callable function; the same holds for the settings button.
  connect(report, &QPushButton::clicked, this, [run = std::move(runProblemReport)] { run(); });
  auto* settings = new QPushButton("AI 설정…");
  settings->setObjectName("settings");
  connect(settings, &QPushButton::clicked, this, [show = std::move(showAISettings)] { show(); });
  buttons->addWidget(report);
  buttons->addWidget(settings);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  auto* footer = new QVBoxLayout;
  footer->setSpacing(4);
  copyright_ = new QLabel;
  copyright_->setObjectName("copyright");
  // A licence's name is never broken across lines.
  credit_ = new QLabel(withUnbrokenRuns(qstr(AboutModel::dataCreditLine()),
                                        {"CC BY-SA 4.0", "MPL-2.0", "MPL-1.1·GPL-2+·LGPL-2.1+"}));
  credit_->setObjectName("credit");
  credit_->setWordWrap(true);
  credit_->setFixedWidth(inner);
  credit_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // fromLocalFile turns the path into a file URL, which the desktop opens on a click. The file is
  // chosen once, when the window is built.
  creditDetails_ = new QLabel(QString("<a href=\"%1\">%2</a>")
                                  .arg(QUrl::fromLocalFile(creditsFile()).toString(),
                                       qstr(AboutModel::creditDetailsTitle())));
  creditDetails_->setObjectName("creditDetails");
  creditDetails_->setOpenExternalLinks(true);
  const QString site = qstr(AboutModel::webSite());
  auto* link = new QLabel(QString("<a href=\"%1\">%1</a>").arg(site));
  link->setObjectName("site");
  link->setOpenExternalLinks(true);
  for (QLabel* label : {copyright_, credit_, creditDetails_, link}) {
    styleCaption(label, true);
    footer->addWidget(label);
  }
  layout->addLayout(footer);

  // Must stay after the widgets are made, since render() uses their pointers. The token is what
  // the destructor needs to take this callback out again.
  token_ = model_->observers().subscribe([this] { render(); });
  render();
}

// The model is shared and can outlive the window; a callback left behind would then call render()
// on a deleted object.
AboutWindow::~AboutWindow() { model_->observers().unsubscribe(token_); }

void AboutWindow::showEvent(QShowEvent* event) {
  render();  // the engine line and the year are read each time the window is drawn
  QWidget::showEvent(event);
}

// Takes everything from the model and keeps no state of its own, so it may be called at any time
// after construction and as often as needed.
void AboutWindow::render() {
  version_->setText(qstr(model_->versionLine()));
  const bool enabled = model_->updatesEnabled();
  development_->setVisible(!enabled);
  updating_->setVisible(enabled);
  progress_->setVisible(model_->checking());
  status_->setText(qstr(model_->status()));
  const auto checked = model_->lastCheckedLine();
  // A missing value hides the line and leaves its old text in place, unseen until a new value
  // replaces it.
  lastChecked_->setVisible(checked.has_value());
  if (checked) lastChecked_->setText(qstr(*checked));
  // Fires toggled when the state changes, but by then the box agrees with the model and the
  // handler does nothing.
  autoUpdate_->setChecked(model_->autoUpdate());
  // While a check is running, a second one cannot be started from this window.
  checkNow_->setEnabled(!model_->checking());
  const auto notes = model_->releaseNotes();
  notesRow_->setVisible(notes.has_value());
  if (notes) notes_->setText(qstr(*notes));
  engine_->setText(qstr(model_->engineLine()));
  copyright_->setText(qstr(model_->copyrightLine()));
  // Applies the new sizes now instead of at the next layout event, so the fixed-size window fits
  // the rows just shown or hidden before it is drawn.
  layout()->activate();
}

}  // namespace sorim::ui
