// The few text styles, colours and widgets the windows share (sizes in pixels, as points at
// scale 1): a label that elides and shows its whole text in a tooltip, the buttons' padding, and
// text that keeps a run (a key's prefix, "sk-ant-…") on one line.
#pragma once

#include <QColor>
#include <QLabel>
#include <QProxyStyle>
#include <string>
#include <vector>

namespace sorim::ui {

inline QColor secondaryColor() { return QColor(0x6e, 0x6e, 0x73); }
inline QColor greenColor() { return QColor(0x28, 0xa7, 0x45); }
inline QColor orangeColor() { return QColor(0xf0, 0x8a, 0x00); }
inline QColor redColor() { return QColor(0xd7, 0x26, 0x1e); }

inline void setTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// Caption: 11 px; secondary colour when asked.
inline void styleCaption(QLabel* label, bool secondary) {
  QFont font = label->font();
  font.setPixelSize(11);
  label->setFont(font);
  if (secondary) setTextColor(label, secondaryColor());
}

// Headline: 13 px semibold.
inline void styleHeadline(QLabel* label) {
  QFont font = label->font();
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
}

// A one-line label that shows as much of its text as fits, with "…" where it cuts, and then
// holds the whole text in its tooltip. It asks for the whole width and gives way in a layout.
// Example: ElidedLabel("console.anthropic.com/settings/keys") at 120 px shows
// "console.anthropic.c…" with the address in its tooltip.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QString text = {}, Qt::TextElideMode mode = Qt::ElideRight);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  bool isElided() const { return text() != full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString full_;
  Qt::TextElideMode mode_;
};

// The application's style: the platform's, with push buttons padded so their text never
// touches their border.
class PaddedButtonStyle : public QProxyStyle {
 public:
  // Space on each side of a push button's text, beyond its frame.
  static constexpr int kButtonTextPadding = 12;
  using QProxyStyle::QProxyStyle;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget) const override;
};

// The text with each of the runs kept on one line (word joiners between their characters and
// no-break spaces, so a line is never broken inside "sk-ant-…" or "CC BY-SA 4.0").
QString withUnbrokenRuns(const QString& text, const std::vector<std::string>& runs);

}  // namespace sorim::ui
