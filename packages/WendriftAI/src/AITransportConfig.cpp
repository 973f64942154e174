#include "WendriftAI/AITransportConfig.h"

#include <mutex>

namespace WendriftAI {

namespace {

struct TransportSettings {
  std::mutex lock;
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
  AITransportConfig::HeaderSource headerSource;
};

TransportSettings& settings() {
  static TransportSettings shared;
  return shared;
}

}  // namespace

std::chrono::milliseconds AITransportConfig::requestTimeout() {
  std::lock_guard guard(settings().lock);
  return settings().requestTimeout;
}

void AITransportConfig::setHeaderSource(HeaderSource source) {
  std::lock_guard guard(settings().lock);
  settings().headerSource = std::move(source);
}

std::optional<QHash<QString, QString>> AITransportConfig::headersFor(const QUrl& url) {
  HeaderSource source;
  {
    std::lock_guard guard(settings().lock);
    source = settings().headerSource;
  }
  // Called outside the lock: the source takes a lock of its own.
  if (!source) return std::nullopt;
  return source(url);
}

}  // namespace WendriftAI
