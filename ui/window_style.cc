#include "ui/window_style.h"

#include <QEvent>
#include <QStyleOption>
#include <algorithm>

namespace sorim::ui {

ElidedLabel::ElidedLabel(QString text, Qt::TextElideMode mode) : mode_(mode) {
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  elide();
  updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 2 * margin(),
          QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
  const QString shown = fontMetrics().elidedText(full_, mode_, contentsRect().width());
  if (shown != text()) QLabel::setText(shown);
  setToolTip(shown == full_ ? QString() : full_);
}

QSize PaddedButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                          const QSize& contents, const QWidget* widget) const {
  QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
  if (type == CT_PushButton) {
    const int frame = 2 * pixelMetric(PM_DefaultFrameWidth, option, widget);
    size.setWidth(std::max(size.width(), contents.width() + 2 * kButtonTextPadding + frame));
  }
  return size;
}

QString withUnbrokenRuns(const QString& text, const std::vector<std::string>& runs) {
  static const QChar kWordJoiner(0x2060);
  QString result = text;
  for (const std::string& run : runs) {
    const QString plain = QString::fromStdString(run);
    if (plain.size() < 2) continue;
    // Qt breaks after any space, joiner or not: a space inside the run becomes a no-break space.
    QString joined;
    for (qsizetype i = 0; i < plain.size(); ++i) {
      if (i > 0 && !plain[i].isLowSurrogate()) joined += kWordJoiner;
      joined += plain[i] == QChar(' ') ? QChar(QChar::Nbsp) : plain[i];
    }
    result.replace(plain, joined);
  }
  return result;
}

}  // namespace sorim::ui
