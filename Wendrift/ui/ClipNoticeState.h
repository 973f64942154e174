#pragma once
#include <QObject>

#include <optional>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

namespace Wendrift {

// Whether an editor's trimmed-text notice is showing. Each editor that can cut text owns one.
// show() makes it visible and hides it 2.5 s after the last call, so a burst of cuts shows the
// notice once.
//
// Threads: main thread only; the hide sleeps on the kit's clock (KitTiming).
class ClipNoticeState final : public QObject {
  Q_OBJECT
 public:
  explicit ClipNoticeState(QObject* parent = nullptr) : QObject(parent) {}

  // Notifies only when it changes.
  WendriftKit::Observable<bool> visible{false};

  // Visible now; hidden 2.5 s after this call, replacing any earlier schedule.
  void show();

 private:
  std::optional<WendriftKit::ScopedTask> m_hideTask;
};

}  // namespace Wendrift
