#pragma once

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

#include "WendCharts/ChartInteractions.h"
#include "WendCharts/WendChartTheme.h"
#include "WendCharts/ChartWidgets.h"

namespace WendCharts {

// The floating card of every chart read-out: a header and one row per series, 232 points wide,
// the rows scrolling beyond 206 points. Pinned, its rows emphasize (pointer), toggle (click) and
// isolate (double click) their series. Main thread only.
class TooltipPanel : public QWidget {
  Q_OBJECT
 public:
  struct Callbacks {
    std::function<void()> onClose;
    std::function<void(std::optional<QString>)> onEmphasize;
    std::function<void(QString)> onToggle;
    std::function<void(QString)> onIsolate;
  };
  static constexpr double kWidth = 232;
  static constexpr double kRowsMaxHeight = 206;

  explicit TooltipPanel(QWidget* parent = nullptr);

  void setContent(const HoverInfo& info, const WendChartTheme& theme, bool singleSeries, bool pinned,
                  const QSet<QString>& hidden, Callbacks callbacks);
  const HoverInfo& info() const { return m_info; }
  bool pinned() const { return m_pinned; }
  // Panel coordinates of row `i` and of the close button (empty when not shown).
  QRectF rowRect(int i) const;
  QRectF closeRect() const;
  // The pin mark before the header while pinned; empty otherwise.
  QRectF pinRect() const;
  double rowsHeight() const;
  QSize sizeHint() const override;
  // The hover help at `p`: "Unpin" over the close button, else none.
  QString helpTextAt(QPointF p) const;

 Q_SIGNALS:
  void pointerInside(bool inside);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  double headerHeight() const;
  bool interactive(int row) const;
  std::optional<int> rowAt(QPointF p) const;
  void hoverRow(std::optional<int> row);

  HoverInfo m_info;
  WendChartTheme m_theme = WendChartTheme::dark();
  bool m_singleSeries = false;
  bool m_pinned = false;
  QSet<QString> m_hidden;
  Callbacks m_callbacks;
  std::optional<QString> m_hoveredRow;
  double m_scroll = 0;
  ClickArbiter m_clicks;
};

}  // namespace WendCharts
