#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

#include "WendCharts/WendChartData.h"

class QWidget;

// What the chart's widgets share: the chart view's interactive state, the click arbiter that
// lets a double click win over a single one, and the package's fonts. Main thread only.
namespace WendCharts {

// The two pieces of state that outlive single gestures: the hidden series (by name) and the x
// window (none: the whole domain). Owned by the chart view; the legend, plot, overlay and
// tooltip change them through it.
class ChartState : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  const QSet<QString>& hidden() const { return m_hidden; }
  const std::optional<ValueRange>& xWindow() const { return m_xWindow; }
  void setHidden(QSet<QString> hidden);
  void toggle(const QString& name);
  void setXWindow(std::optional<ValueRange> window);

 Q_SIGNALS:
  void hiddenChanged();
  void xWindowChanged();

 private:
  QSet<QString> m_hidden;
  std::optional<ValueRange> m_xWindow;
};

// A single click runs only once the platform's double-click interval has passed on the charts'
// clock without a double click, so that a double click performs only its own action.
class ClickArbiter {
 public:
  void click(QObject* context, std::function<void()> single);
  void doubleClick(const std::function<void()>& action);
  // True once, for the release that ends a double click.
  bool swallowRelease() { return std::exchange(m_swallow, false); }
  bool pending() const { return m_pending.has_value(); }

 private:
  std::optional<WendriftKit::ScopedTask> m_pending;
  bool m_swallow = false;
};

// The package's fonts: the interface font or the monospaced one at `pixels`.
QFont chartFont(double pixels, QFont::Weight weight = QFont::Normal, bool monospaced = false);

}  // namespace WendCharts
