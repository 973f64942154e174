#pragma once
#include <QColor>
#include <QWidget>

class QPainter;

namespace Wendrift {

class FrameTick;

// Three 6-point dots pulsing between opacity 0.3 and 0.9, each 0.18 s ahead of the one to its
// left, drawn in one colour. It redraws twenty times a second on the shared frame ticker while
// it can be seen. Main thread only.
class LoadingDots : public QWidget {
  Q_OBJECT
 public:
  explicit LoadingDots(QColor color, QWidget* parent = nullptr);
  void setColor(QColor color);
  QColor color() const { return m_color; }
  // Whether it is on the running ticker (shown in an exposed window).
  bool isAnimating() const;
  QSize sizeHint() const override { return {28, 6}; }

  // The opacity of dot `index` (0 on the left) at `t` seconds.
  static double dotOpacity(int index, double t);
  static void paint(QPainter& painter, QSizeF size, const QColor& color, double t);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_color;
  FrameTick* m_tick;
};

}  // namespace Wendrift
