#include "ui/PanelResizeState.h"

#include <chrono>

#include "ui/KitTiming.h"

namespace Wendrift {

PanelResizeState& PanelResizeState::shared() {
  static PanelResizeState* state = new PanelResizeState;
  return *state;
}

void PanelResizeState::freezeForExternalResize(double duration) {
  externalResizeIsTransition.set(true);
  externalResize.set(true);
  const auto delay = std::chrono::duration_cast<WendriftKit::Clock::Duration>(std::chrono::duration<double>(duration + 0.05));
  m_unfreeze.reset();
  m_unfreeze.emplace(KitTiming::after(delay, this, [this] {
    m_unfreeze.reset();
    if (externalResize.get()) externalResize.set(false);
  }));
}

void PanelResizeState::beginLiveResize() {
  active.set(true);
  externalResizeIsTransition.set(false);
  externalResize.set(true);
}

void PanelResizeState::endLiveResize() {
  active.set(false);
  externalResize.set(false);
}

}  // namespace Wendrift
