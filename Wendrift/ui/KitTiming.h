#pragma once
#include <QObject>
#include <QPointer>

#include <functional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Task.h>

// The kit's delays (watchdogs, grace periods, resets, unfreezes, fades) all sleep on one injected
// clock, so tests drive them with a ManualClock instead of waiting.
//
// Threads: main thread only.
namespace Wendrift::KitTiming {

// The kit's clock: Clock::system() unless a test set another.
WendriftKit::Clock& clock();
// Sets the kit's clock; null restores the system clock. The clock must outlive every delay
// started on it.
void setClock(WendriftKit::Clock* clock);

// Runs `action` on the calling thread's executor once `delay` has passed on the kit's clock,
// unless the returned task is cancelled first (a ScopedTask that holds it cancels on
// destruction) or `context` is gone by then.
WendriftKit::Task<void> after(WendriftKit::Clock::Duration delay, QObject* context, std::function<void()> action);
// Runs `action` on the next turn of the calling thread's executor while `context` lives.
void nextTurn(QObject* context, std::function<void()> action);
// nextTurn, once however often it is asked before that turn: `queued`, a member of `context`,
// says whether it is asked already.
void nextTurnOnce(QObject* context, bool& queued, std::function<void()> action);

}  // namespace Wendrift::KitTiming
