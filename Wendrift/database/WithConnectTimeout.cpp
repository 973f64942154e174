#include "database/WithConnectTimeout.h"

namespace Wendrift {

namespace {

std::mutex& timeoutLock() {
  static std::mutex lock;
  return lock;
}
int g_connectTimeoutSeconds = 5;

}  // namespace

int connectTimeoutSeconds() {
  std::lock_guard guard(timeoutLock());
  return g_connectTimeoutSeconds;
}

void setConnectTimeoutSeconds(int seconds) {
  std::lock_guard guard(timeoutLock());
  g_connectTimeoutSeconds = seconds;
}

}  // namespace Wendrift
