#pragma once
#include <QColor>
#include <QLabel>

namespace Wendrift {

// The small upper-case caption above a group of rows: `title` upper-cased with the full Unicode
// mapping (locale-independent), bold, 10 × font scale, tracking 0.8, in the caller's colour. No
// padding of its own. Resizes with the font scale. Main thread only.
class SectionHeader : public QLabel {
  Q_OBJECT
 public:
  SectionHeader(const QString& title, const QColor& color, QWidget* parent = nullptr);

  // The caption as shown.
  static QString captionText(const QString& title);

 private:
  void restyle();
  QColor m_color;
};

}  // namespace Wendrift
