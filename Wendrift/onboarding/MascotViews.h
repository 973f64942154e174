#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include "onboarding/ZoduArt.h"

class QPainter;

namespace Wendrift {

// The zodu as a one-colour silhouette trotting in place: something loads or a reply is being
// written. 1.3 × `height` wide; it redraws twenty times a second while it can be seen.
class ZoduTypingIndicator : public QWidget {
  Q_OBJECT
 public:
  ZoduTypingIndicator(QColor color, double height, QWidget* parent = nullptr);
  void setColor(QColor color);
  QColor color() const { return m_color; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_color;
  double m_height;
};

// The zodu in its own colours hopping on the spot over its shadow; it redraws every frame while it
// can be seen, from poses drawn once.
class HopZodu : public QWidget {
  Q_OBJECT
 public:
  explicit HopZodu(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZoduHopPoses m_poses;
};

// The cover of the first window while it boots: the window's background with the hopping zodu in
// 240 × 220 at its centre. It fades out over 0.4 s once `finish` is called and then deletes
// itself. Main thread only.
class LaunchSplash : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kHopSize{240, 220};
  explicit LaunchSplash(QWidget* parent = nullptr);
  void finish();
  bool isFinishing() const { return m_finishing; }
  HopZodu* hopZodu() const { return m_hop; }

 Q_SIGNALS:
  // Once, after its first paint: the window is on the screen.
  void firstPainted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeHop();
  HopZodu* m_hop;
  bool m_finishing = false;
  bool m_painted = false;
};

// Where the drawn art box of the typing indicator lies in a canvas of `size` at `t`.
QRectF zoduTypingIndicatorArt(QSizeF size, double t);
void paintZoduTypingIndicator(QPainter& painter, QSizeF size, const QColor& color, double t);
// Where the hopping zodu's art box lies in a canvas of `size` for a hop height (0 at rest).
QRectF hopZoduArt(QSizeF size, double hop);
// With `poses` the mascot is copied from the pose nearest its height (made there at their first
// use); without, its outlines are filled at the exact height.
void paintHopZodu(QPainter& painter, QSizeF size, double t, ZoduHopPoses* poses = nullptr);

}  // namespace Wendrift
