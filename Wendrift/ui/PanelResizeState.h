#pragma once
#include <QObject>

#include <optional>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

namespace Wendrift {

// Whether a resize is under way, for every pane of the process. Live resizes (the window's, the
// drag of a horizontal pane handle) begin and end a freeze; the drag of a vertical handle sets
// only `active`; animated layout changes freeze for a fixed time. Each flag notifies only when a
// write changes it.
//
// Threads: main thread only. The timed unfreeze sleeps on the kit's clock (KitTiming).
class PanelResizeState final : public QObject {
  Q_OBJECT
 public:
  // The one state, made on first use; never destroyed.
  static PanelResizeState& shared();

  // A user-driven resize is in progress (a window live resize or any pane handle's drag).
  WendriftKit::Observable<bool> active{false};
  // Frozen panes must hold still: the only flag ResizeFreezeModifier watches.
  WendriftKit::Observable<bool> externalResize{false};
  // The freeze was started by freezeForExternalResize, not by a live resize.
  WendriftKit::Observable<bool> externalResizeIsTransition{false};

  // Freezes for `duration` plus 0.05 s; a later call within that time replaces the pending end.
  // The end clears only externalResize; the transition flag stays until the next live resize.
  void freezeForExternalResize(double duration);
  // Sets active, clears externalResizeIsTransition, sets externalResize, in this order.
  void beginLiveResize();
  // Clears active, then externalResize; a pending timed unfreeze stays scheduled.
  void endLiveResize();

  // Whether a timed unfreeze is pending.
  bool hasPendingUnfreeze() const { return m_unfreeze.has_value(); }

 private:
  PanelResizeState() = default;
  std::optional<WendriftKit::ScopedTask> m_unfreeze;
};

}  // namespace Wendrift
