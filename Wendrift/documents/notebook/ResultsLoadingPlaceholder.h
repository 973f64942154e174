#pragma once
#include <QRectF>
#include <QWidget>

namespace Wendrift {

class FrameTick;

// The skeleton a cell shows where its output will be while the tab's saved results are restored:
// one 12-point bar and three 10-point bars, 8 apart, each swept by a lighter band that runs from
// just outside its left edge to its right edge once every 1.4 s, fast at first and slowing down.
// It redraws at most 30 times a second on the shared frame ticker, and only while it can be seen.
//
// Threads: main thread only.
class ResultsLoadingPlaceholder : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kPeriod = 1.4;
  static constexpr int kFrameMs = 34;  // at most 30 frames a second

  explicit ResultsLoadingPlaceholder(QWidget* parent = nullptr);
  bool isAnimating() const;

  // How far the sweep has come at `t` seconds: an ease-out cubic over each period, from 0.
  static double sweepProgress(double t);
  // The band over a bar of width `barWidth` at `t`, in the bar's own coordinates (x and width).
  static QRectF band(double barWidth, double barHeight, double t);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FrameTick* m_tick;
};

}  // namespace Wendrift
