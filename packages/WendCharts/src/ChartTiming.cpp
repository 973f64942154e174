#include "WendCharts/ChartTiming.h"

#include <QPointer>

#include <WendriftKit/Executor.h>

namespace WendCharts::ChartTiming {

namespace {
WendriftKit::Clock* g_chartClock = nullptr;

WendriftKit::Task<void> runChartDelay(WendriftKit::Clock* clock, WendriftKit::Clock::Duration delay,
                                      QPointer<QObject> context, std::function<void()> action) {
  try {
    co_await WendriftKit::sleep(*clock, delay);
  } catch (const WendriftKit::CancellationError&) {
    co_return;
  }
  if (context) action();
}
}  // namespace

WendriftKit::Clock& clock() { return g_chartClock ? *g_chartClock : WendriftKit::Clock::system(); }

void setClock(WendriftKit::Clock* clock) { g_chartClock = clock; }

WendriftKit::Task<void> after(WendriftKit::Clock::Duration delay, QObject* context, std::function<void()> action) {
  return runChartDelay(&clock(), delay, QPointer<QObject>(context), std::move(action));
}

WendriftKit::Task<void> afterOn(WendriftKit::Clock& clock, WendriftKit::Clock::Duration delay, QObject* context,
                                std::function<void()> action) {
  return runChartDelay(&clock, delay, QPointer<QObject>(context), std::move(action));
}

}  // namespace WendCharts::ChartTiming
