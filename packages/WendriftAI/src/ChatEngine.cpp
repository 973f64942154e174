// The engine's state, its tuning and the defaults of the reply loop.
#include "WendriftAI/ChatEngine.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace WendriftAI {

ChatEngine::ChatEngine(std::shared_ptr<AIServicing> ai, WendriftKit::Clock& clock, UniformSource random)
    : chatConcurrency(std::make_unique<ConcurrencyLimiter>(kConcurrency)),
      m_ai(std::move(ai)),
      m_clock(clock),
      m_random(random ? std::move(random) : systemUniformSource()) {
  emptyReplyRetryBackoff = [this](std::int64_t attempt) { return defaultBackoff(attempt); };
}

ChatEngine::~ChatEngine() {
  // The tasks hold the engine weakly and end at their next resumption.
  for (const WendriftKit::AnyTask& task : std::as_const(chatTasks)) task.cancel();
  for (const WendriftKit::AnyTask& task : std::as_const(m_sideTasks)) task.cancel();
}

QDateTime ChatEngine::now() const {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallNow().time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(since.count(), QTimeZone::utc());
}

double ChatEngine::defaultBackoff(std::int64_t attempt) const {
  const std::int64_t exponent = attempt - 1 < 0 ? 0 : attempt - 1;
  const double base = std::pow(2.0, static_cast<double>(exponent));
  const double jitter = unitDraw(m_random) * 0.5;
  return std::min(64.0, base + jitter);
}

int ChatEngine::chatIndex(const QString& chatID) const {
  const QList<Chat>& list = chats.get();
  for (int i = 0; i < list.size(); ++i) {
    if (list[i].id == chatID) return i;
  }
  return -1;
}

void ChatEngine::keepSideTask(const WendriftKit::AnyTask& task) {
  m_sideTasks.removeIf([](const WendriftKit::AnyTask& kept) { return kept.isDone(); });
  if (!task.isDone()) m_sideTasks.append(task);
}

}  // namespace WendriftAI
