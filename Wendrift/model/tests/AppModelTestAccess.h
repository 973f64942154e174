#pragma once

// What only tests reach of the model: the jobs they await.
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
};

}  // namespace Wendrift
