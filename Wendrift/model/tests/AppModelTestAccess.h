#pragma once

// What only tests reach of the model: the jobs they await and the switches they turn.
#include "model/AppModel.h"

namespace Wendrift {

struct AppModelTestAccess {
  // The launch purge job and the check of the store file made after the launch load.
  static const std::optional<WendriftKit::Task<void>>& launchPurgeTask(const AppModel& model) {
    return model.m_launchPurgeTask;
  }
  static const std::optional<WendriftKit::Task<void>>& storeCheckTask(const AppModel& model) {
    return model.m_storeCheckTask;
  }
  // Sends the assistant's statements without the read-only guard, so that the server's own fences
  // (the read-only transaction, the one-statement protocol) can be shown to hold alone.
  static void skipAdHocGuard(AppModel& model) { model.adHocGuardSkippedForTesting = true; }
};

}  // namespace Wendrift
