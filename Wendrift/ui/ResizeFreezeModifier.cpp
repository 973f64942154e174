#include "ui/ResizeFreezeModifier.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

#include <chrono>

#include "ui/KitTiming.h"
#include "ui/PanelResizeState.h"

namespace Wendrift {

ResizeFreezeModifier::ResizeFreezeModifier(ResizePane pane, QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content ? content : new QWidget), m_placeholder(new ResizePlaceholder(pane, this)) {
  m_content->setParent(this);
  m_opacity = new QGraphicsOpacityEffect(m_placeholder);
  m_opacity->setOpacity(1);
  m_placeholder->setGraphicsEffect(m_opacity);
  m_placeholder->hide();
  m_fade = new QVariantAnimation(this);
  m_fade->setStartValue(1.0);
  m_fade->setEndValue(0.0);
  m_fade->setDuration(500);
  m_fade->setEasingCurve(QEasingCurve::OutCubic);
  connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { m_opacity->setOpacity(v.toDouble()); });
  connect(m_fade, &QVariantAnimation::finished, this, [this] {
    if (!m_overlay.showLogo) m_placeholder->hide();
  });
  PanelResizeState::shared().externalResize.subscribe(this, [this](bool frozen) { externalResizeChanged(frozen); });
}

void ResizeFreezeModifier::externalResizeChanged(bool frozen) {
  if (frozen) {
    m_overlay.showLogo = true;
    m_overlay.fadeOnEnd = PanelResizeState::shared().externalResizeIsTransition.get();
    ++m_overlay.generation;
    m_frozenWidth = width();
    m_fadeStep.reset();
    applyOverlay();
    placeContent();
    return;
  }
  m_frozenWidth.reset();
  ++m_overlay.generation;
  if (!m_overlay.fadeOnEnd) m_overlay.showLogo = false;
  placeContent();
  applyOverlay();
  if (m_overlay.fadeOnEnd) {
    using namespace std::chrono_literals;
    const std::int64_t g = m_overlay.generation;
    m_fadeStep.emplace(KitTiming::after(100ms, this, [this, g] {
      if (m_overlay.generation != g) return;
      m_overlay.showLogo = false;
      m_fade->start();
    }));
  }
}

void ResizeFreezeModifier::applyOverlay() {
  if (m_overlay.showLogo) {
    m_fade->stop();
    m_opacity->setOpacity(1);
    m_placeholder->setGeometry(rect());
    m_placeholder->show();
    m_placeholder->raise();
  } else if (m_fade->state() != QAbstractAnimation::Running) {
    m_placeholder->hide();
  }
}

void ResizeFreezeModifier::placeContent() {
  const int w = m_frozenWidth.value_or(width());
  const QRect target(0, 0, w, height());
  if (m_content->geometry() != target) m_content->setGeometry(target);
}

void ResizeFreezeModifier::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeContent();
  m_placeholder->setGeometry(rect());
}

ResizeFreezeModifier* freezeDuringResize(QWidget* content, ResizePane pane, QWidget* parent) {
  return new ResizeFreezeModifier(pane, content, parent);
}

}  // namespace Wendrift
