// The few text styles and colours the windows share (sizes in pixels, as points at scale 1).
#pragma once

#include <QColor>
#include <QLabel>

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

}  // namespace sorim::ui
