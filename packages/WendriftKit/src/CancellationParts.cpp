#include "WendriftKit/CancellationParts.h"

#include <QString>
#include <vector>

#include "WendriftKit/LoggingParts.h"

namespace WendriftKit {

const char* CancellationError::what() const noexcept { return "The operation was cancelled."; }

const char* ExecutorClosedError::what() const noexcept {
  return "The operation was cancelled because its executor closed.";
}

namespace detail {

namespace {

// The stops queued by callbacks of the stop being requested on this thread, or null outside one.
thread_local std::vector<std::stop_source>* t_queuedStops [[gnu::tls_model("initial-exec")]] = nullptr;

}  // namespace

void requestStop(const std::stop_source& source) noexcept {
  if (t_queuedStops) {
    // A copy shares the stop state: the task may be gone by the time the stop is requested.
    t_queuedStops->push_back(source);
    return;
  }
  std::vector<std::stop_source> queued;
  t_queuedStops = &queued;
  std::stop_source(source).request_stop();
  // In the order queued, so siblings hear of it in the order they were told.
  for (std::size_t i = 0; i < queued.size(); ++i) std::stop_source(std::move(queued[i])).request_stop();
  t_queuedStops = nullptr;
}

void logEscapedException(const char* where, std::exception_ptr error) noexcept {
  try {
    QString text;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = QString::fromUtf8(e.what());
    } catch (...) {
      text = QStringLiteral("an exception of unknown type");
    }
    qCWarning(logCategory("runtime")).noquote() << where << "threw:" << text;
  } catch (...) {
    // Logging itself failed (out of memory): nothing more can be done without throwing.
  }
}

}  // namespace detail

void CancellationHandler::Invoke::operator()() const noexcept {
  try {
    (*action)();
  } catch (...) {
    detail::logEscapedException("A cancellation handler", std::current_exception());
  }
}

CancellationHandler::CancellationHandler(std::function<void()> onCancel) : m_action(std::move(onCancel)) {
  if (auto* context = detail::t_currentTask) m_callback.emplace(context->stop.get_token(), Invoke{&m_action});
}

CancellationHandler::~CancellationHandler() = default;

}  // namespace WendriftKit
