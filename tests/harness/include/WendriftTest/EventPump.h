#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>

#include "WendriftTest/TestEnvironment.h"

namespace WendriftTest {

// Runs the main thread's event loop until `done()` or the harness's patience runs out; for
// tests whose work needs Qt's loop (network replies). Header only: a Qt test program includes it.
template <class Done>
bool pumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QDeadlineTimer deadline(patience(limit));
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!done()) QThread::msleep(1);
  }
  return done();
}

}  // namespace WendriftTest
