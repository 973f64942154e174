#include "ui/KitTiming.h"

#include <WendCharts/ChartTiming.h>
#include <WendriftKit/Executor.h>

namespace Wendrift::KitTiming {

namespace {
WendriftKit::Clock* g_clock = nullptr;

}  // namespace

WendriftKit::Clock& clock() { return g_clock ? *g_clock : WendriftKit::Clock::system(); }

// The charts' delays follow the kit's clock, so a test's manual clock drives both.
void setClock(WendriftKit::Clock* clock) {
  g_clock = clock;
  WendCharts::ChartTiming::setClock(clock);
}

WendriftKit::Task<void> after(WendriftKit::Clock::Duration delay, QObject* context, std::function<void()> action) {
  return WendCharts::ChartTiming::afterOn(clock(), delay, context, std::move(action));
}

void nextTurn(QObject* context, std::function<void()> action) {
  QPointer<QObject> guard(context);
  WendriftKit::Executor::current()->post(WendriftKit::detail::Job([guard, action = std::move(action)] {
    if (guard) action();
  }));
}

void nextTurnOnce(QObject* context, bool& queued, std::function<void()> action) {
  if (queued) return;
  queued = true;
  // The flag lives as long as `context`, and nextTurn runs nothing once that is gone.
  nextTurn(context, [&queued, action = std::move(action)] {
    queued = false;
    action();
  });
}

}  // namespace Wendrift::KitTiming
