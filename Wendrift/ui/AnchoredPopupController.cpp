#include "ui/AnchoredPopupController.h"

#include <QEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/PopupPanel.h"
#include "ui/PopupPlacements.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

const ShadowLayer kPopupShadow{QColor::fromRgbF(0, 0, 0, 0.14f), 11, QPointF(0, 5)};

// The card of an anchored popup; the palette is read when it paints.
class PopupCard : public QWidget {
 public:
  PopupCard(QWidget* content, double width, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    setFixedWidth(int(std::lround(width)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const Palette& palette = ThemeHolder::shared().palette.get();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()), 10), palette.modalBg);
    strokeRounded(painter, QRectF(rect()), 10, palette.border);
  }
};

// The panel's own paint: the card's shadow in the margin.
class ShadowedPanel : public PopupPanel {
 public:
  using PopupPanel::PopupPanel;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!testAttribute(Qt::WA_TranslucentBackground)) return;
    QPainter painter(this);
    paintShadow(painter, QRectF(cardRect), 10, kPopupShadow);
  }
};

QRect globalRect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

}  // namespace

AnchoredPopupController::AnchoredPopupController(QObject* parent) : QObject(parent) {}

AnchoredPopupController::~AnchoredPopupController() { dismiss(); }

void AnchoredPopupController::show(QWidget* anchor, std::function<void()> onDismiss, QWidget* content, double width) {
  if (!anchor || !anchor->window()->isVisible()) {
    delete content;
    return;
  }
  if (m_panel) dismiss();
  m_anchor = anchor;
  m_width = width;
  m_onDismiss = std::move(onDismiss);
  m_dismissing = false;

  auto* panel = new ShadowedPanel(anchor->window());
  m_inset = panel->testAttribute(Qt::WA_TranslucentBackground) ? kPopupShadowInset : 0;
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(int(m_inset), int(m_inset), int(m_inset), int(m_inset));
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_card = new PopupCard(content, width, panel);
  layout->addWidget(m_card);
  panel->onCancel = [self = QPointer<AnchoredPopupController>(this)] {
    if (self) self->close();
  };
  panel->isOnAnchor = [self = QPointer<AnchoredPopupController>(this)](QPoint global) {
    if (!self || !self->m_anchor || !self->m_anchor->isVisible()) return false;
    return globalRect(self->m_anchor).contains(global);
  };
  m_panel = panel;
  panel->adjustSize();
  const QScreen* screen = anchor->screen();
  const QRectF a(globalRect(anchor));
  m_opensDown = anchoredPopupOpensDown(a, screen ? QRectF(screen->availableGeometry()) : a);
  reposition();
  panel->installEventFilter(this);
  panel->show();
  panel->activateWindow();
}

void AnchoredPopupController::reposition() {
  if (!m_panel || !m_anchor) return;
  const QSize size = m_panel->sizeHint();
  m_lastSize = size;
  const QRectF a(globalRect(m_anchor));
  const QScreen* screen = m_anchor->screen();
  const QRectF v = screen ? QRectF(screen->availableGeometry()) : a;
  const QRectF frame = anchoredPopupPanelFrame(a, v, m_width, QSizeF(size), m_opensDown, m_inset);
  m_panel->cardRect = QRect(int(m_inset), int(m_inset), size.width() - 2 * int(m_inset), size.height() - 2 * int(m_inset));
  m_panel->setGeometry(frame.toRect());
}

QRect AnchoredPopupController::cardGeometry() const {
  if (!m_panel) return {};
  return m_panel->cardRect.translated(m_panel->geometry().topLeft());
}

bool AnchoredPopupController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_panel && event->type() == QEvent::LayoutRequest) {
    // Runs after the layout has taken the content's new size.
    KitTiming::nextTurn(this, [this] {
      if (!m_panel) return;
      const QSize size = m_panel->sizeHint();
      if (std::abs(size.width() - m_lastSize.width()) > 0.5 || std::abs(size.height() - m_lastSize.height()) > 0.5) {
        reposition();
      }
    });
  }
  return QObject::eventFilter(watched, event);
}

void AnchoredPopupController::dismiss() {
  if (QPointer<PopupPanel> panel = std::exchange(m_panel, nullptr)) {
    panel->removeEventFilter(this);
    panel->hideQuietly();
    panel->deleteLater();
  }
  m_card = nullptr;
  m_anchor = nullptr;
}

void AnchoredPopupController::close() {
  if (m_dismissing) return;
  m_dismissing = true;
  m_lastCloseSwallowedPress = m_panel && m_panel->testAttribute(Qt::WA_NoMouseReplay);
  dismiss();
  if (m_onDismiss) m_onDismiss();
}

}  // namespace Wendrift
