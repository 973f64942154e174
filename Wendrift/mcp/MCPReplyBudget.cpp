#include "mcp/MCPReplyBudget.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include <WendriftKit/AsyncSemaphore.h>
#include <WendriftKit/Executor.h>

namespace Wendrift {

struct MCPReplyBudget::Core {
  explicit Core(std::size_t units) : units(units), total(units) {}

  // One reservation gathers its units at a time, so two never wait on each other's halves.
  WendriftKit::AsyncSemaphore gate{1};
  WendriftKit::AsyncSemaphore units;
  std::size_t total;
  std::atomic<qint64> reserved{0};
  std::atomic<qint64> peak{0};
};

namespace {

struct BudgetHold {
  explicit BudgetHold(std::shared_ptr<MCPReplyBudget::Core> core) : core(std::move(core)) {}
  ~BudgetHold() {
    core->reserved -= qint64(permits.size()) * MCPReplyBudget::kUnitBytes;
    permits.clear();
  }
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;

  // Declared first: the permits go back before the core can go.
  std::shared_ptr<MCPReplyBudget::Core> core;
  std::vector<WendriftKit::AsyncSemaphore::Permit> permits;
};

}  // namespace

WendriftKit::Executor& mcpReplyWriters() {
  static auto* writers = new WendriftKit::ThreadPoolExecutor("wendrift-mcp", 2);
  return *writers;
}

MCPReplyBudget::MCPReplyBudget(qint64 bytes)
    : m_core(std::make_shared<Core>(std::size_t(std::max<qint64>(1, bytes / kUnitBytes)))) {}

MCPReplyBudget::~MCPReplyBudget() = default;

WendriftKit::Task<std::shared_ptr<void>> MCPReplyBudget::reserve(qint64 bytes) {
  const std::shared_ptr<Core> core = m_core;
  const std::size_t wanted =
      std::clamp<std::size_t>(std::size_t((std::max<qint64>(bytes, 1) + kUnitBytes - 1) / kUnitBytes), 1, core->total);
  WendriftKit::AsyncSemaphore::Permit turn = co_await core->gate.acquire();
  auto hold = std::make_shared<BudgetHold>(core);
  hold->permits.reserve(wanted);
  while (hold->permits.size() < wanted) {
    WendriftKit::AsyncSemaphore::Permit unit = co_await core->units.acquire();
    hold->permits.push_back(std::move(unit));
    core->reserved += kUnitBytes;
  }
  qint64 now = core->reserved.load();
  qint64 peak = core->peak.load();
  while (now > peak && !core->peak.compare_exchange_weak(peak, now)) {
  }
  co_return hold;
}

qint64 MCPReplyBudget::capacity() const { return qint64(m_core->total) * kUnitBytes; }
qint64 MCPReplyBudget::reserved() const { return m_core->reserved.load(); }
qint64 MCPReplyBudget::peakReserved() const { return m_core->peak.load(); }

}  // namespace Wendrift
