/*
 * Builds the AI settings window once and afterwards updates its widgets in place. The constructor
 * creates the engine buttons, the local server's row and a row per cloud provider, then subscribes
 * render() to the model and calls it for the first state. User actions go straight to the model,
 * and its changes come back on screen through render(), which reads the model afresh. Each row
 * therefore has to exist before the first render(), and the subscription has to end with the
 * window.
 */
#include "ui/ai_settings_window.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/qt_alerts.h"
#include "ui/window_style.h"

namespace sorim::ui {
namespace {

using KeyState = AISettingsModel::KeyState;

// The status icons: an empty circle, a green check in a circle, an orange warning triangle.
QPixmap statusIcon(KeyState state) {
  // The check mark's points and the heights of the exclamation mark are fixed positions on this 14
  // by 14 square, so they have to be redrawn when kSize changes.
  constexpr int kSize = 14;
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (state) {
    case KeyState::none:
      // Inset by 1 because the outline is centred on the ellipse's edge: 1.3 wide, it reaches 0.65
      // outward and stays inside the pixmap.
      p.setPen(QPen(secondaryColor(), 1.3));
      p.drawEllipse(QRectF(1, 1, kSize - 2, kSize - 2));
      break;
    case KeyState::environment:
    case KeyState::saved: {
      p.setPen(Qt::NoPen);
      p.setBrush(greenColor());
      p.drawEllipse(QRectF(0.5, 0.5, kSize - 1, kSize - 1));
      p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(3.8, 7.2), QPointF(6.0, 9.6), QPointF(10.2, 4.6)}));
      break;
    }
    case KeyState::unreadable: {
      QPainterPath triangle;
      triangle.moveTo(kSize / 2.0, 0.8);
      triangle.lineTo(kSize - 0.5, kSize - 1.2);
      triangle.lineTo(0.5, kSize - 1.2);
      triangle.closeSubpath();
      p.fillPath(triangle, orangeColor());
      p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(kSize / 2.0, 5), QPointF(kSize / 2.0, 8.4));
      p.drawPoint(QPointF(kSize / 2.0, 10.6));
      break;
    }
  }
  return pixmap;
}

// Made without a parent; the layout it is added to gives it one, and with it an owner.
QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

// Asks the style for the text's rectangle, so the arrow and the frame, whose widths differ between
// styles, are already taken off.
int ElidingComboBox::fieldWidth() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
      .width();
}

// Worked out from the present font and width at each call; currentText() stays whole, which
// renderLocalRow() needs for the tooltip.
QString ElidingComboBox::shownText() const {
  return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, fieldWidth());
}

// Paints as a plain combo box does, frame and arrow first and the label over them, with the
// shortened text put into the style option. The items keep their full titles, which
// renderLocalRow() compares with the model's.
void ElidingComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText = shownText();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

AISettingsWindow::AISettingsWindow(std::shared_ptr<AISettingsModel> model)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint),
      model_(std::move(model)) {
  setObjectName("aiSettings");
  setWindowTitle("AI 설정");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(16);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // 460 less the margins of 20 on both sides leaves 420. placeResult() subtracts the same 40, so a
  // change of the margins concerns both.
  const int inner = kWidth - 40;

  // The engine choice.
  auto* engineBox = new QWidget;
  auto* engines = new QVBoxLayout(engineBox);
  engines->setContentsMargins(0, 0, 0, 0);
  engines->setSpacing(4);
  auto* engineTitle = new QLabel("교정 AI");
  engines->addWidget(engineTitle);
  auto* group = new QButtonGroup(this);
  for (const auto& choice : model_->engineChoices()) {
    auto* button = new QRadioButton(qstr(choice.title));
    button->setObjectName(QString("engine-%1").arg(QString::fromUtf8(rawValue(choice.engine))));
    group->addButton(button);
    engines->addWidget(button);
    const SpellEngine engine = choice.engine;
    // clicked comes from a press and not from setChecked(), so render() can check a button without
    // calling setEngine() again.
    connect(button, &QRadioButton::clicked, this, [this, engine] { model_->setEngine(engine); });
    engineButtons_[engine] = button;
  }
  layout->addWidget(engineBox);

  caption_ = new QLabel(qstr(model_->caption()));
  caption_->setObjectName("caption");
  caption_->setWordWrap(true);
  caption_->setFixedWidth(inner);
  styleCaption(caption_, true);
  layout->addWidget(caption_);
  layout->addWidget(divider());
  layout->addWidget(buildLocalRow(inner));
  layout->addWidget(divider());

  bool first = true;
  for (CloudProvider provider : kAllCloudProviders) {
    if (!first) layout->addWidget(divider());
    first = false;
    const QString raw = QString::fromUtf8(rawValue(provider));
    auto* rowBox = new QWidget;
    rowBox->setObjectName("row-" + raw);
    rowBox->setFixedWidth(inner);
    auto* rowLayout = new QVBoxLayout(rowBox);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    // Filled step by step and copied into rows_ at the end of the pass. Handlers that need a
    // widget look it up in rows_ when they run, since this local is gone by then.
    Row row{};

    auto* header = new QHBoxLayout;
    row.title = new QLabel(qstr(AISettingsModel::providerTitle(provider)));
    styleHeadline(row.title);
    row.statusIcon = new QLabel;
    row.status = new QLabel;
    row.status->setObjectName("status-" + raw);
    header->addWidget(row.title);
    header->addStretch(1);
    header->addWidget(row.statusIcon);
    header->addWidget(row.status);
    rowLayout->addLayout(header);

    auto* modelLine = new QHBoxLayout;
    modelLine->addWidget(new QLabel("모델"));
    row.model = new QComboBox;
    row.model->setObjectName("model-" + raw);
    for (const CloudModel& m : models(provider))
      row.model->addItem(qstr(AISettingsModel::modelTitle(m)), qstr(m.id));
    // activated reports the user's choice and not the setCurrentIndex() in render(), so a redraw
    // writes nothing back to the model.
    connect(row.model, &QComboBox::activated, this, [this, provider](int index) {
      const std::string id = str(rows_.at(provider).model->itemData(index).toString());
      model_->setModel(provider, id);
    });
    modelLine->addWidget(row.model, 1);
    rowLayout->addLayout(modelLine);

    auto* actions = new QHBoxLayout;
    row.enterKey = new QPushButton;
    row.enterKey->setObjectName("enterKey-" + raw);
    connect(row.enterKey, &QPushButton::clicked, this, [this, provider] { model_->enterKey(provider); });
    row.deleteKey = new QPushButton("삭제");
    row.deleteKey->setObjectName("deleteKey-" + raw);
    connect(row.deleteKey, &QPushButton::clicked, this,
            [this, provider] { model_->deleteKey(provider); });
    row.test = new QPushButton("연결 시험");
    row.test->setObjectName("test-" + raw);
    connect(row.test, &QPushButton::clicked, this, [this, provider] { model_->test(provider); });
    row.progress = new QProgressBar;
    row.progress->setRange(0, 0);
    row.progress->setTextVisible(false);
    row.progress->setFixedSize(32, 8);
    // In no layout yet: render() calls placeResult(), which puts it beside the buttons or below
    // them according to its text.
    row.result = new QLabel;
    row.result->setObjectName("result-" + raw);
    row.result->setWordWrap(true);
    styleCaption(row.result, false);
    row.console = new ElidedLabel(QString::fromUtf8(consoleURL(provider)));
    row.console->setObjectName("console-" + raw);
    styleCaption(row.console, true);
    // The address gives way when the line is full; the buttons and the test result never do.
    row.console->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row.console->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QWidget* w : std::initializer_list<QWidget*>{row.enterKey, row.deleteKey, row.test,
                                                      row.progress})
      actions->addWidget(w);
    // The address takes the rest of the line, flush right.
    actions->addWidget(row.console, 1);
    rowLayout->addLayout(actions);
    row.lines = rowLayout;
    row.actions = actions;

    layout->addWidget(rowBox);
    rows_[provider] = row;
  }

  // The subscription brings later changes; the call after it draws the state the model already
  // has.
  token_ = model_->observers().subscribe([this] { render(); });
  render();
}

// The callback holds a bare this, while the model is shared and may outlive the window. Left
// subscribed, it would call render() on a destroyed object at the next change.
AISettingsWindow::~AISettingsWindow() { model_->observers().unsubscribe(token_); }

// Sets the pointers in localRow_ and leaves the adding of the box to the caller. What depends on
// the server's state is filled in by renderLocalRow(), which must not run before this.
QWidget* AISettingsWindow::buildLocalRow(int width) {
  auto* box = new QWidget;
  box->setObjectName("row-local");
  box->setFixedWidth(width);
  auto* rowLayout = new QVBoxLayout(box);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(8);
  LocalRow& row = localRow_;

  auto* header = new QHBoxLayout;
  row.title = new QLabel(qstr(model_->localTitle()));
  row.title->setObjectName("title-local");
  styleHeadline(row.title);
  // Elided in the middle when a long model name does not fit, whole in the tooltip.
  row.status = new ElidedLabel({}, Qt::ElideMiddle);
  row.status->setObjectName("status-local");
  row.status->setTextFormat(Qt::PlainText);  // holds a name the server chose
  header->addWidget(row.title);
  header->addStretch(1);
  header->addWidget(row.status);
  rowLayout->addLayout(header);

  // The address: stored when it may be used, asked at once ("연결 시험" or Enter).
  auto* urlLine = new QHBoxLayout;
  urlLine->addWidget(new QLabel("주소"));
  row.url = new QLineEdit(qstr(model_->localUrl()));
  row.url->setObjectName("url-local");
  row.url->setPlaceholderText("http://127.0.0.1:11434/v1");
  // Enter and the button below hand over the text as typed; whether it can be used is for the
  // model to say, through localUrlError().
  connect(row.url, &QLineEdit::returnPressed, this,
          [this] { model_->setLocalUrl(str(localRow_.url->text())); });
  urlLine->addWidget(row.url, 1);
  row.recheck = new QPushButton("연결 시험");
  row.recheck->setObjectName("recheck-local");
  connect(row.recheck, &QPushButton::clicked, this,
          [this] { model_->setLocalUrl(str(localRow_.url->text())); });
  urlLine->addWidget(row.recheck);
  rowLayout->addLayout(urlLine);

  row.urlError = new QLabel;
  row.urlError->setObjectName("urlError-local");
  row.urlError->setTextFormat(Qt::PlainText);
  row.urlError->setWordWrap(true);
  row.urlError->setFixedWidth(width);
  styleCaption(row.urlError, false);
  setTextColor(row.urlError, redColor());
  // Takes no space in the row until renderLocalRow() finds an error to show.
  row.urlError->hide();
  rowLayout->addWidget(row.urlError);

  auto* modelLine = new QHBoxLayout;
  modelLine->addWidget(new QLabel("모델"));
  row.model = new ElidingComboBox;
  row.model->setObjectName("model-local");
  // As wide as the line allows, whatever the names the server lists; a longer one is elided.
  row.model->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  row.model->setMinimumContentsLength(12);
  connect(row.model, &QComboBox::activated, this, [this](int index) {
    model_->setLocalModel(str(localRow_.model->itemData(index).toString()));
  });
  modelLine->addWidget(row.model, 1);
  rowLayout->addLayout(modelLine);

  row.hint = new QLabel;
  row.hint->setObjectName("hint-local");
  row.hint->setTextFormat(Qt::PlainText);
  row.hint->setWordWrap(true);
  row.hint->setFixedWidth(width);
  styleCaption(row.hint, true);
  rowLayout->addWidget(row.hint);
  return box;
}

void AISettingsWindow::renderLocalRow() {
  LocalRow& row = localRow_;
  const LocalServerStatus& status = model_->localStatus();
  row.title->setText(qstr(model_->localTitle()));
  row.status->setFullText(qstr(model_->localStateTitle()));
  const auto tone = model_->localTone();
  setTextColor(row.status, tone == AISettingsModel::LocalTone::good      ? greenColor()
                           : tone == AISettingsModel::LocalTone::warning ? orangeColor()
                                                                         : secondaryColor());
  // The address as stored, unless the user is typing one.
  if (!row.url->hasFocus() && !model_->localUrlError()) row.url->setText(qstr(model_->localUrl()));
  row.urlError->setVisible(model_->localUrlError().has_value());
  row.urlError->setText(qstr(model_->localUrlError().value_or("")));
  // The picker lists what the server listed (and a chosen model it lacks, marked); the
  // server's names are shown as plain text.
  const auto choices = model_->localModelChoices();
  // Compares titles in order and refills the box on a difference: [a, b] against [a, b] leaves the
  // items alone, [a, b] against [b, a] rebuilds them. Without this each redraw would clear the
  // list, even while the user has it open.
  QStringList wanted, shown;
  for (const auto& choice : choices) wanted << qstr(choice.title);
  for (int i = 0; i < row.model->count(); ++i) shown << row.model->itemText(i);
  if (wanted != shown) {
    row.model->clear();
    for (const auto& choice : choices) {
      row.model->addItem(qstr(choice.title), qstr(choice.id));
      row.model->setItemData(row.model->count() - 1, qstr(choice.title), Qt::ToolTipRole);
    }
  }
  // Needed on each redraw, because a refill resets the selection and the chosen model can change
  // while the list stays the same. findData() gives -1 for an id not in the list, which leaves
  // nothing selected.
  row.model->setCurrentIndex(row.model->findData(qstr(model_->localModel())));
  row.model->setToolTip(row.model->currentText());  // a long name is elided in the box
  // Goes by the server's own list, not by the choices: a chosen model the server lacks can still
  // be shown while the picker is off.
  row.model->setEnabled(!status.models.empty());
  row.model->update();
  row.recheck->setEnabled(!model_->isCheckingLocal());
  row.hint->setText(qstr(model_->localHint()));
}

void AISettingsWindow::render() {
  caption_->setText(qstr(model_->caption()));
  renderLocalRow();
  // An exclusive group ignores setChecked(false) on its checked button; that one goes off when the
  // loop checks the chosen one, so the order of the map does not matter.
  for (auto& [engine, button] : engineButtons_) button->setChecked(model_->engine() == engine);
  const auto choices = model_->engineChoices();
  // Titles may change after construction, the set of engines may not grow: at() throws for one
  // without a button.
  for (const auto& choice : choices) engineButtons_.at(choice.engine)->setText(qstr(choice.title));

  for (CloudProvider provider : kAllCloudProviders) {
    Row& row = rows_.at(provider);
    const KeyState state = model_->keyState(provider);
    row.statusIcon->setPixmap(statusIcon(state));
    row.status->setText(qstr(AISettingsModel::keyStateTitle(state, provider)));
    setTextColor(row.status, state == KeyState::saved || state == KeyState::environment
                                 ? greenColor()
                             : state == KeyState::unreadable ? orangeColor()
                                                             : secondaryColor());
    // Looked up by the id kept as item data, not by title; an unlisted id gives -1 and an empty
    // box.
    const int index = row.model->findData(qstr(model_->model(provider)));
    row.model->setCurrentIndex(index);

    const bool testing = model_->isTesting(provider);
    row.enterKey->setText(state == KeyState::none ? "키 입력…" : "키 변경…");
    // A key stored here would be overridden by the variable's.
    row.enterKey->setVisible(state != KeyState::environment);
    row.deleteKey->setVisible(state != KeyState::none);
    row.test->setVisible(state == KeyState::saved || state == KeyState::environment);
    // The same flag turns the button off and shows the busy bar, so this row cannot start a second
    // test while one runs.
    row.test->setEnabled(!testing);
    row.progress->setVisible(testing);
    const auto result = model_->testResult(provider);
    row.result->setVisible(result.has_value());
    if (result) {
      row.result->setText(qstr(*result));
      // The result is compared with the success text itself; any other text is drawn as a failure.
      setTextColor(row.result, *result == AISettingsModel::kConnected ? greenColor() : redColor());
    }
    // Comes last because it measures what was just set: which buttons are hidden and how wide the
    // result's text is.
    placeResult(row);
  }
  // Recomputes the layout now rather than at a later event, so the window has its new size when
  // render() returns.
  layout()->activate();
}

// Adds up the widths the action line needs. With a spacing of 8, say, and visible buttons of 80,
// 50 and 80, used is 88 + 58 + 88 = 234. A result 60 wide then needs 234 + 60 + 8 + 90 = 392 of
// the 420 and stays beside them; one 120 wide needs 452 and goes below.
void AISettingsWindow::placeResult(Row& row) {
  // The test result stays beside the buttons when it fits there with some of the address left
  // over; a longer one (an error message) gets a line of its own under them, wrapped.
  constexpr int kAddressAtLeast = 90;
  // A negative spacing() means that the style sets the gap for each pair of controls, so the style
  // is asked for the gap between two buttons.
  const int spacing = row.actions->spacing() >= 0 ? row.actions->spacing()
                                                   : style()->layoutSpacing(QSizePolicy::PushButton,
                                                                            QSizePolicy::PushButton,
                                                                            Qt::Horizontal);
  // isHidden() tells whether a widget itself was hidden. isVisible() would be false for all of
  // them until the window is shown, and the first render() runs in the constructor.
  int used = 0;
  for (QWidget* w : std::initializer_list<QWidget*>{row.enterKey, row.deleteKey, row.test,
                                                    row.progress})
    if (!w->isHidden()) used += w->sizeHint().width() + spacing;
  const int resultWidth = row.result->fontMetrics().horizontalAdvance(row.result->text());
  const bool beside = used + resultWidth + spacing + kAddressAtLeast <= kWidth - 40;
  // At first the result is in neither layout, and for a long one beside and isBeside are both
  // false. The second half of the test below keeps that case from returning with the label
  // unplaced.
  const bool isBeside = row.actions->indexOf(row.result) >= 0;
  if (beside == isBeside && (isBeside || row.lines->indexOf(row.result) >= 0)) return;
  // removeWidget() does nothing in a layout that does not hold the label, so there is no need to
  // ask where it was. The label itself is not deleted.
  row.lines->removeWidget(row.result);
  row.actions->removeWidget(row.result);
  if (beside) {
    // Unwrapped, and with its size hint as the minimum, the label keeps the width counted above
    // and the address gives way instead.
    row.result->setWordWrap(false);
    row.result->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    // Hidden widgets keep their index: the progress bar is at 3, so the result goes in at 4 and
    // the address moves to 5.
    row.actions->insertWidget(row.actions->indexOf(row.progress) + 1, row.result);
  } else {
    // Wrapping trades width for height, so a long message fits into the row's fixed width.
    row.result->setWordWrap(true);
    row.result->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    row.lines->addWidget(row.result);
  }
}

}  // namespace sorim::ui
