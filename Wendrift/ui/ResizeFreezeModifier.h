#pragma once
#include <QWidget>

#include <cstdint>
#include <optional>

#include <WendriftKit/Task.h>

#include "ui/ResizePlaceholder.h"

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace Wendrift {

// The placeholder's state in one frozen pane. `generation` rises at every start and end of a
// freeze; a delayed fade acts only while its generation is still current.
struct FreezeOverlay {
  bool showLogo = false;
  bool fadeOnEnd = false;
  std::int64_t generation = 0;
  bool operator==(const FreezeOverlay&) const = default;
};

// Wraps a large pane so that it holds still while PanelResizeState::externalResize is set: the
// content keeps the width it had when the freeze began (so it is not laid out again on every
// step), clipped to the pane, under a ResizePlaceholder. When the freeze ends the content lays
// out once at the new width and the placeholder goes at once, or, after an animated layout
// change, fades out over 0.5 s starting 0.1 s later. A pane shown while a freeze is already on
// is not frozen until the flag next changes. Takes ownership of `content`. Main thread only.
class ResizeFreezeModifier : public QWidget {
  Q_OBJECT
 public:
  ResizeFreezeModifier(ResizePane pane, QWidget* content, QWidget* parent = nullptr);

  const FreezeOverlay& overlay() const { return m_overlay; }
  QWidget* content() const { return m_content; }
  ResizePlaceholder* placeholder() const { return m_placeholder; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void externalResizeChanged(bool frozen);
  void applyOverlay();
  void placeContent();
  void dropOpacityEffect();
  QWidget* m_content;
  ResizePlaceholder* m_placeholder;
  QGraphicsOpacityEffect* m_opacity = nullptr;
  QVariantAnimation* m_fade;
  std::optional<int> m_frozenWidth;
  FreezeOverlay m_overlay;
  std::optional<WendriftKit::ScopedTask> m_fadeStep;
};

// Wraps `content` in a ResizeFreezeModifier for `pane`.
ResizeFreezeModifier* freezeDuringResize(QWidget* content, ResizePane pane, QWidget* parent = nullptr);

}  // namespace Wendrift
