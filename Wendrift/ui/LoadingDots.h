#pragma once
#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace Wendrift {

// Three small dots that brighten one after another, drawn in one colour. The animation runs only
// while the widget is on screen. Main thread only.
class LoadingDots : public QWidget {
  Q_OBJECT
 public:
  explicit LoadingDots(QColor color, QWidget* parent = nullptr);
  void setColor(QColor color);
  bool isAnimating() const { return m_cycle.state() == QAbstractAnimation::Running; }
  QSize sizeHint() const override { return {30, 8}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor m_color;
  QVariantAnimation m_cycle;
};

}  // namespace Wendrift
