#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <optional>

// The charts package: so far the area mark with a horizontal reference line, drawn with
// QPainter. Pure drawing over values; main thread (GUI painting).
namespace WendCharts {

struct WendPoint {
  QString x;
  double y = 0;
  bool operator==(const WendPoint&) const = default;
};

struct WendSeries {
  QString name;
  QList<WendPoint> points;
  bool operator==(const WendSeries&) const = default;
};

// A horizontal line at `value` with its label.
struct WendYLine {
  double value = 0;
  QString label;
  bool operator==(const WendYLine&) const = default;
};

struct WendChartTheme {
  QColor gradientStart;
  QColor gradientEnd;
  QColor line;
  QColor label;
  static WendChartTheme light() { return {QColor(0x5B9DFF), QColor(0x7C83FF), QColor(0, 0, 0, 60), QColor(90, 90, 96)}; }
  static WendChartTheme dark() {
    return {QColor(0x5B9DFF), QColor(0x7C83FF), QColor(255, 255, 255, 60), QColor(170, 170, 178)};
  }
};

enum class WendMark { area };

struct WendChart {
  WendMark mark = WendMark::area;
  QList<WendSeries> series;
  QString title;
  QString xName;
  QString yName;
  std::optional<WendYLine> yLine;
  bool showsAxes = false;
  WendChartTheme theme = WendChartTheme::light();

  // The top of the value scale: the largest value or the reference line, a little headroom.
  double yMax() const {
    double top = yLine ? yLine->value : 0;
    for (const auto& s : series) {
      for (const auto& p : s.points) top = std::max(top, p.y);
    }
    return top > 0 ? top * 1.08 : 1;
  }

  // The y of a value in `rect` (top is yMax, bottom 0).
  double yFor(const QRectF& rect, double value) const { return rect.bottom() - rect.height() * (value / yMax()); }

  void paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& s : series) {
      const auto count = s.points.size();
      if (count == 0) continue;
      QPainterPath line;
      for (qsizetype i = 0; i < count; ++i) {
        const double x = count == 1 ? rect.center().x() : rect.left() + rect.width() * double(i) / double(count - 1);
        const QPointF point(x, yFor(rect, s.points[i].y));
        if (i == 0) {
          line.moveTo(point);
        } else {
          line.lineTo(point);
        }
      }
      QPainterPath area = line;
      area.lineTo(line.currentPosition().x(), rect.bottom());
      area.lineTo(line.elementAt(0).x, rect.bottom());
      area.closeSubpath();
      QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
      QColor top = theme.gradientStart;
      top.setAlphaF(0.45);
      QColor bottom = theme.gradientEnd;
      bottom.setAlphaF(0.05);
      fill.setColorAt(0, top);
      fill.setColorAt(1, bottom);
      painter.fillPath(area, fill);
      painter.setPen(QPen(theme.gradientStart, 1.5));
      painter.drawPath(line);
    }
    if (yLine) {
      const double y = yFor(rect, yLine->value);
      QPen pen(theme.line, 1, Qt::DashLine);
      painter.setPen(pen);
      painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
      painter.setPen(theme.label);
      QFont font = painter.font();
      font.setPixelSize(9);
      painter.setFont(font);
      painter.drawText(QRectF(rect.left(), y - 14, rect.width() - 2, 13), Qt::AlignRight | Qt::AlignBottom, yLine->label);
    }
    painter.restore();
  }
};

}  // namespace WendCharts
