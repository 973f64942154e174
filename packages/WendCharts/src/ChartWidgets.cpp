#include "WendCharts/ChartWidgets.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStyleHints>

#include <chrono>

#include "WendCharts/ChartTiming.h"

namespace WendCharts {

void ChartState::setHidden(QSet<QString> hidden) {
  if (hidden == m_hidden) return;
  m_hidden = std::move(hidden);
  Q_EMIT hiddenChanged();
}

void ChartState::toggle(const QString& name) {
  QSet<QString> next = m_hidden;
  if (!next.remove(name)) next.insert(name);
  setHidden(std::move(next));
}

void ChartState::setXWindow(std::optional<ValueRange> window) {
  if (window == m_xWindow) return;
  m_xWindow = window;
  Q_EMIT xWindowChanged();
}

void ClickArbiter::click(QObject* context, std::function<void()> single) {
  const auto interval = std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  m_pending.reset();
  m_pending.emplace(ChartTiming::after(interval, context, [this, single = std::move(single)] {
    m_pending.reset();
    single();
  }));
}

void ClickArbiter::doubleClick(const std::function<void()>& action) {
  m_pending.reset();
  m_swallow = true;
  action();
}

QFont chartFont(double pixels, QFont::Weight weight, bool monospaced) {
  QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
  font.setPointSizeF(pixels * 72.0 / 96.0);
  font.setWeight(weight);
  return font;
}

}  // namespace WendCharts
