#include "WendriftKit/Cancellation.h"

namespace WendriftKit {

const char* CancellationError::what() const noexcept { return "The operation was cancelled."; }

CancellationHandler::CancellationHandler(std::function<void()> onCancel) : m_action(std::move(onCancel)) {
  if (auto* context = detail::t_currentTask) m_callback.emplace(context->stop.get_token(), Invoke{&m_action});
}

CancellationHandler::~CancellationHandler() = default;

}  // namespace WendriftKit
