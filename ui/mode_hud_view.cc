#include "ui/mode_hud_view.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <cmath>

#include "ui/qt_alerts.h"

namespace sorim::ui {
namespace {

// Shared by the label and fitLabel; with different fonts the measured size would not match the
// drawn text.
QFont labelFont() {
  QFont font;
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

ModeHUDPanel::ModeHUDPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::X11BypassWindowManagerHint) {
  setObjectName("modeHUD");
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Lets the corners outside the rounded shape, and the partly transparent fill, show what lies
  // behind.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  resize(120, 30);
  label_ = new QLabel(this);
  label_->setFont(labelFont());
  label_->setAlignment(Qt::AlignCenter);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(palette);
}

void ModeHUDPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  p.fillPath(shape, QColor(28, 28, 30, 225));
}

QtModeHUDView::QtModeHUDView() : panel_(new ModeHUDPanel), fade_(new QPropertyAnimation) {
  fade_->setTargetObject(panel_);
  fade_->setPropertyName("windowOpacity");
  // finished comes when the fade reaches its end, not when it is stopped midway, so a newly
  // presented text is not hidden.
  QObject::connect(fade_, &QPropertyAnimation::finished, panel_, [panel = panel_] { panel->hide(); });
}

QtModeHUDView::~QtModeHUDView() {
  // Neither object has a Qt parent, so both are deleted here, the animation before the panel it
  // targets.
  delete fade_;
  delete panel_;
}

double QtModeHUDView::screenHeight() {
  // The whole desktop's, not the primary screen's: a caret on a taller screen beside it still
  // turns into a y-upward position and back to the same place.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 0;
  const QRect desktop = screen->virtualGeometry();
  return desktop.y() + desktop.height();
}

Size QtModeHUDView::fitLabel(const std::string& text) {
  const QFontMetricsF metrics(labelFont());
  // Rounded up so that a fraction is not cut off: 41.2 becomes 42.
  return {std::ceil(metrics.horizontalAdvance(qstr(text))), std::ceil(metrics.height())};
}

platform::Point QtModeHUDView::mouseLocation() {
  const QPoint pos = QCursor::pos();
  return {static_cast<double>(pos.x()), screenHeight() - pos.y()};
}

void QtModeHUDView::present(const std::string& text, platform::Rect frame,
                            platform::Rect labelFrame, platform::InputClient&) {
  fade_->stop();
  // The frame's y is its bottom edge. On a screen 1080 high, y 200 and height 30 give a top of
  // 1080 - 230 = 850.
  const double top = screenHeight() - (frame.y + frame.height);
  panel_->setGeometry(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(top)),
                      static_cast<int>(std::lround(frame.width)),
                      static_cast<int>(std::lround(frame.height)));
  panel_->label()->setText(qstr(text));
  // Inside the panel, too, y runs upward.
  const double labelTop = frame.height - (labelFrame.y + labelFrame.height);
  panel_->label()->setGeometry(static_cast<int>(std::lround(labelFrame.x)),
                               static_cast<int>(std::lround(labelTop)),
                               static_cast<int>(std::lround(labelFrame.width)),
                               static_cast<int>(std::lround(labelFrame.height)));
  // An interrupted fade leaves the panel partly transparent.
  panel_->setWindowOpacity(1.0);
  panel_->show();
  panel_->raise();
}

void QtModeHUDView::fadeOut(double seconds) {
  fade_->stop();
  fade_->setDuration(static_cast<int>(std::lround(seconds * 1000)));
  // Starts from the current opacity, so a repeated call goes on from, say, 0.4 without a jump back
  // to full.
  fade_->setStartValue(panel_->windowOpacity());
  fade_->setEndValue(0.0);
  fade_->start();
}

}  // namespace sorim::ui
