#pragma once

#include <QtGlobal>

#include <memory>

#include <WendriftKit/Task.h>

namespace WendriftKit {
class Executor;
}

namespace Wendrift {

// Where large replies are written: two threads of their own, so a flood of them leaves the
// shared pool to the editor's and the views' work, and cores to the main thread. Never closed.
WendriftKit::Executor& mcpReplyWriters();

// The memory that large tool replies may hold at once, from the start of their making until they
// have left their socket. A reply reserves what it will take before it is made and waits, first
// come first served, while the budget is spent; a reply larger than the whole budget waits for
// all of it. Quick requests never reserve, so a flood of large replies leaves them through.
//
// Threads: reserve on any task; a reservation may be dropped on any thread. The budget's state
// lives as long as its last reservation.
class MCPReplyBudget {
 public:
  // The budget is kept in units of this many bytes; a reservation takes at least one.
  static constexpr qint64 kUnitBytes = 64 * 1024;

  explicit MCPReplyBudget(qint64 bytes);
  ~MCPReplyBudget();
  MCPReplyBudget(const MCPReplyBudget&) = delete;
  MCPReplyBudget& operator=(const MCPReplyBudget&) = delete;

  // `co_await budget.reserve(bytes)`: once that much is free, a hold on it; it goes back when the
  // last copy of the hold goes. Throws CancellationError when the task is cancelled while it
  // waits (nothing stays reserved).
  WendriftKit::Task<std::shared_ptr<void>> reserve(qint64 bytes);

  qint64 capacity() const;
  // Bytes reserved now, and the most ever reserved at once.
  qint64 reserved() const;
  qint64 peakReserved() const;

  struct Core;

 private:
  std::shared_ptr<Core> m_core;
};

}  // namespace Wendrift
