#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

#include "records/ConnectionHealth.h"
#include "ui/theme/Palette.h"

namespace Wendrift {

// The colour of a connection's status dot in `palette`: onlineDot when healthy, error when down,
// textFaint while checking and when the connection was never checked.
QColor healthDotColor(const Palette& palette, const std::optional<ConnectionHealth>& health);

// The small glowing status dot: an 8 × 8 circle of `color` with a soft shadow of the same colour
// at 70 % opacity (blur 4, no offset). It does not animate. Main thread only.
class GlowDot : public QWidget {
  Q_OBJECT
 public:
  explicit GlowDot(QColor color, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QColor color() const { return m_color; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_color;
};

}  // namespace Wendrift
