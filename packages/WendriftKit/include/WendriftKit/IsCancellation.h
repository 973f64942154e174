#pragma once

#include <exception>

#include "WendriftKit/CancellationParts.h"

namespace WendriftKit {

// Whether a caught failure is a cancellation (a stop, not an error to report). False for none.
inline bool isCancellation(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace WendriftKit
