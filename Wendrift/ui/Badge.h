#pragma once
#include <QColor>
#include <QWidget>

namespace Wendrift {

// A small capsule label in capitals: bold 8.5 × font scale, tracking 0.5, in `color`, on a
// capsule of `color` at 0.14, padded 6 × 2. One line at its ideal size. Main thread only.
class Badge : public QWidget {
  Q_OBJECT
 public:
  Badge(const QString& text, const QColor& color, QWidget* parent = nullptr);

  QString shownText() const;
  QFont badgeFont() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
  QColor m_color;
};

}  // namespace Wendrift
