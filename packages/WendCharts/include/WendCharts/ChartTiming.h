#pragma once

#include <QObject>

#include <functional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Task.h>

// The charts' delays (tooltip hide, resize settle, click arbitration, legend popup) sleep on one
// injected clock, so tests drive them with a ManualClock. Main thread only.
namespace WendCharts::ChartTiming {

WendriftKit::Clock& clock();
// Null restores the system clock; the clock must outlive every delay started on it.
void setClock(WendriftKit::Clock* clock);
// Runs `action` once `delay` has passed on the charts' clock, unless the task is cancelled first
// or `context` is gone by then.
WendriftKit::Task<void> after(WendriftKit::Clock::Duration delay, QObject* context, std::function<void()> action);
// The same on any clock (the kit's delays use it too).
WendriftKit::Task<void> afterOn(WendriftKit::Clock& clock, WendriftKit::Clock::Duration delay, QObject* context,
                                std::function<void()> action);

}  // namespace WendCharts::ChartTiming
