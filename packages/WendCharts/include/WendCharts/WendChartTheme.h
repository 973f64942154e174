#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QRectF>

class QPalette;

namespace WendCharts {

// Every colour a chart draws. Plain value; the built-in themes are made once, on first use.
struct WendChartTheme {
  QList<QColor> palette;
  QColor titleText;
  QColor axisLabel;
  QColor axisLine;
  QColor gridLine;
  QColor legendText;
  QColor tooltipBackground;
  QColor tooltipBorder;
  QColor tooltipText;
  QColor gradientStart;
  QColor gradientEnd;

  static const WendChartTheme& dark();
  static const WendChartTheme& light();
  // The light theme when the palette's window colour is light, else the dark one.
  static const WendChartTheme& following(const QPalette& palette);

  // The series colour of input position `index`, wrapping both ways; `gradientStart` for a
  // theme whose palette is empty.
  QColor color(int index) const;
  // `gradientStart` to `gradientEnd`, leading to trailing edge of `rect`.
  QLinearGradient gradient(const QRectF& rect) const;
  // `gradientStart` fading from 0.3 at the top through 0.07 at 60 % to nothing at the bottom.
  QLinearGradient areaGradient(const QRectF& rect) const;

  bool operator==(const WendChartTheme&) const = default;
};

// `color` at `opacity` times its own alpha.
QColor withOpacity(QColor color, double opacity);

}  // namespace WendCharts
