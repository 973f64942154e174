#include "WendriftKit/Task.h"

#include <QString>

#include "WendriftKit/LoggingParts.h"

namespace WendriftKit::detail {

TaskStateBase::~TaskStateBase() {
  if (!m_error || m_observed.load(std::memory_order_relaxed)) return;
  try {
    std::rethrow_exception(m_error);
  } catch (const CancellationError&) {
    // A cancelled job that nobody awaits is the normal end of a job its owner let go.
  } catch (...) {
    logEscapedException("A task nobody awaited", std::current_exception());
  }
}

}  // namespace WendriftKit::detail
