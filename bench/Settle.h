#pragma once

// Runs the main executor's jobs and Qt's posted events and timers until a round finds none: a
// window's pending paint is among them.

#include <QAbstractEventDispatcher>

#include <WendriftKit/Executor.h>

namespace Wendrift::Bench {

inline void settle() {
  for (int round = 0; round < 64; ++round) {
    bool worked = false;
    while (WendriftKit::MainExecutor::shared().drain() > 0) worked = true;
    if (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) worked = true;
    if (!worked) return;
  }
}

}  // namespace Wendrift::Bench
