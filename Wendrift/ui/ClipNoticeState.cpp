#include "ui/ClipNoticeState.h"

#include <chrono>

#include "ui/KitTiming.h"

namespace Wendrift {

void ClipNoticeState::show() {
  using namespace std::chrono_literals;
  visible.set(true);
  m_hideTask.reset();
  m_hideTask.emplace(KitTiming::after(2500ms, this, [this] { visible.set(false); }));
}

}  // namespace Wendrift
