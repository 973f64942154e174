#include "WendriftKit/Cancellation.h"

#include <QString>

#include "WendriftKit/Logging.h"

namespace WendriftKit {

const char* CancellationError::what() const noexcept { return "The operation was cancelled."; }

const char* ExecutorClosedError::what() const noexcept {
  return "The operation was cancelled because its executor closed.";
}

namespace detail {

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
