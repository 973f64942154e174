#include "ui/EscCatcher.h"
#include "ui/PopupHostLayer.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "ui/KitAnimations.h"
#include "ui/ModalShortcutGuard.h"
#include "ui/PopupHost.h"
#include "ui/PopupPlacements.h"
#include "ui/RoundedCard.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

constexpr int kMotionMs = 120;

// The card's motion at `level` (0 gone, 1 in place): its opacity, and a scale from 0.98 about
// `pivot` (a unit point of `bounds`).
void paintCardMotion(QPainter& painter, const QPixmap& image, QPointF at, QRectF bounds, QPointF pivot, double level) {
  painter.save();
  painter.setOpacity(std::clamp(level, 0.0, 1.0));
  const QPointF p(bounds.left() + pivot.x() * bounds.width(), bounds.top() + pivot.y() * bounds.height());
  const double scale = 0.98 + 0.02 * level;
  painter.translate(p);
  painter.scale(scale, scale);
  painter.translate(-p);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(at, image);
  painter.restore();
}

// Draws the live card through paintCardMotion while it comes in.
class CardMotionEffect : public QGraphicsEffect {
 public:
  CardMotionEffect(QPointF pivot, double level, QObject* parent) : QGraphicsEffect(parent), m_pivot(pivot), m_level(level) {}
  void setLevel(double level) {
    m_level = level;
    update();
  }

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap image = sourcePixmap(Qt::LogicalCoordinates, &offset);
    paintCardMotion(*painter, image, offset, boundingRect(), m_pivot, m_level);
  }

 private:
  QPointF m_pivot;
  double m_level = 0;
};

// A still image of a card that has gone, fading and shrinking away; it takes no input.
class LeavingCard : public QWidget {
 public:
  LeavingCard(QPixmap image, QPointF pivot, QWidget* parent) : QWidget(parent), m_image(std::move(image)), m_pivot(pivot) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Runs what waited for the fade, when it ends or is cut short (a newer card leaving, the
  // window going).
  ~LeavingCard() override { runAfterLeft(); }
  void setLevel(double level) {
    m_level = level;
    update();
  }
  void runAfterLeft() {
    fading = false;
    for (auto& callback : std::exchange(afterLeft, {})) callback();
  }
  bool fading = true;
  std::vector<std::function<void()>> afterLeft;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintCardMotion(painter, m_image, QPointF(0, 0), QRectF(rect()), m_pivot, m_level);
  }

 private:
  QPixmap m_image;
  QPointF m_pivot;
  double m_level = 1;
};

// Where the card grows from: the top centre, or the bottom centre of a card that opens upward.
QPointF motionPivot(const PopupHost::Presentation& p, const QSizeF& layer) {
  if (p.centered) return {0.5, 0};
  const InWindowPlacement placement = inWindowPopupPlacement(layer, p.anchor, p.width, p.centered);
  return {0.5, placement.opensDown ? 0.0 : 1.0};
}

}  // namespace

PopupHostLayer::PopupHostLayer(PopupHost& host, QWidget* window)
    : QWidget(window), m_host(host), m_esc(new EscCatcher(window, [&host] { host.dismiss(); }, this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(window->rect());
  hide();
  window->installEventFilter(this);
  m_enter.setParent(this);
  m_enter.setDuration(kMotionMs);
  m_enter.setEasingCurve(QEasingCurve::OutQuad);
  m_enter.setStartValue(0.0);
  m_enter.setEndValue(1.0);
  connect(&m_enter, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    if (m_card) {
      if (auto* effect = dynamic_cast<CardMotionEffect*>(m_card->graphicsEffect())) effect->setLevel(v.toDouble());
    }
    const auto& presentation = m_host.current.get();
    if (presentation && presentation->centered && !presentation->passive) {
      // A centred popup replacing another keeps the scrim that is already there.
      m_scrim = std::max(m_scrim, v.toDouble());
      update();
    }
  });
  connect(&m_enter, &QVariantAnimation::finished, this, [this] {
    if (m_card) m_card->setGraphicsEffect(nullptr);
  });
  m_host.current.subscribe(this, [this] { refresh(); });
  onThemeChange(this, [this] { update(); });
}

QRect PopupHostLayer::cardGeometry() const {
  if (!m_card || !m_card->isVisible()) return {};
  return m_card->cardRect().translated(m_card->pos());
}

bool PopupHostLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
    setGeometry(parentWidget()->rect());
    if (isVisible()) raise();
    place();
  }
  return QWidget::eventFilter(watched, event);
}

void PopupHostLayer::leaveCard(bool animated) {
  if (!m_card) return;
  if (!animated || !isVisible() || m_card->size().isEmpty()) return;
  if (m_leaving) m_leaving->deleteLater();
  // The card leaves as a picture, so its content goes back to the presenter at once.
  m_card->setGraphicsEffect(nullptr);
  const QPointF pivot = m_card->property("motionPivot").toPointF();
  auto* leaving = new LeavingCard(m_card->grab(), pivot, this);
  leaving->setGeometry(m_card->geometry());
  leaving->show();
  leaving->raise();
  m_leaving = leaving;
  auto* fade = new QVariantAnimation(leaving);
  fade->setDuration(kMotionMs);
  fade->setEasingCurve(QEasingCurve::OutQuad);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  const bool fadesScrim = m_scrim > 0;
  connect(fade, &QVariantAnimation::valueChanged, leaving, [this, leaving, fadesScrim](const QVariant& v) {
    leaving->setLevel(v.toDouble());
    if (fadesScrim && !m_host.current.get()) {
      m_scrim = v.toDouble();
      update();
    }
  });
  connect(fade, &QVariantAnimation::finished, this, [this, leaving] {
    leaving->deleteLater();
    if (!m_host.current.get()) {
      m_scrim = 0;
      hide();
    }
    leaving->runAfterLeft();
  });
  fade->start();
}

void PopupHostLayer::afterCardLeft(std::function<void()> callback) {
  if (auto* leaving = dynamic_cast<LeavingCard*>(m_leaving.data()); leaving && leaving->fading) {
    leaving->afterLeft.push_back(std::move(callback));
    return;
  }
  callback();
}

void PopupHostLayer::refresh() {
  const auto& presentation = m_host.current.get();
  const QUuid id = presentation ? presentation->id : QUuid();
  const bool changed = id != m_shownID;
  m_shownID = id;
  if (changed) leaveCard(true);
  if (m_card) {
    // The content goes back to its presenter's hands (it is hidden, not destroyed).
    if (QLayoutItem* item = m_card->layout()->itemAt(0)) {
      if (QWidget* content = item->widget(); content && (!presentation || presentation->content != content)) {
        content->hide();
        content->setParent(nullptr);
      }
    }
    m_card->hide();
    m_card->deleteLater();
    m_card = nullptr;
  }
  if (!presentation) {
    m_enter.stop();
    m_esc->setActive(false);
    ModalShortcutGuard::setBlocking(this, false);
    clearMask();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A leaving card keeps the layer shown (taking no input) until it has faded.
    if (!m_leaving) {
      m_scrim = 0;
      hide();
    }
    return;
  }
  m_card = new RoundedCard(this);
  auto* layout = new QVBoxLayout(m_card);
  layout->setContentsMargins(0, 0, 0, 0);
  if (presentation->content) layout->addWidget(presentation->content);
  const QMargins m = RoundedCard::shadowMargins();
  m_card->setFixedWidth(int(std::lround(presentation->width)) + m.left() + m.right());
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_esc->setActive(!presentation->passive);
  ModalShortcutGuard::setBlocking(this, !presentation->passive);
  const bool animate = changed && window()->isVisible();
  show();
  raise();
  m_card->show();
  place();
  m_card->setProperty("motionPivot", motionPivot(*presentation, QSizeF(size())));
  const bool scrimmed = presentation->centered && !presentation->passive;
  if (!scrimmed) m_scrim = 0;
  if (animate) m_enter.stop();
  if (animate || m_enter.state() == QAbstractAnimation::Running) {
    // A card rebuilt while coming in (same presentation, new anchor) keeps coming in.
    const double level = animate ? 0.0 : m_enter.currentValue().toDouble();
    m_card->setGraphicsEffect(new CardMotionEffect(motionPivot(*presentation, QSizeF(size())), level, m_card));
    if (animate) m_enter.start();
  } else if (scrimmed) {
    m_scrim = 1;
  }
  if (m_leaving) m_leaving->raise();
  update();
}

void PopupHostLayer::place() {
  const auto& presentation = m_host.current.get();
  if (!m_card || !presentation) return;
  const QMargins m = RoundedCard::shadowMargins();
  const int cardWidth = int(std::lround(presentation->width));
  const int contentHeight = m_card->layout()->hasHeightForWidth() ? m_card->layout()->heightForWidth(cardWidth)
                                                                    : m_card->layout()->sizeHint().height();
  const InWindowPlacement p = inWindowPopupPlacement(QSizeF(size()), presentation->anchor, presentation->width, presentation->centered);
  QPoint topLeft;
  if (p.centered) {
    topLeft = QPoint((width() - cardWidth) / 2, int(std::lround(p.top)));
  } else if (p.opensDown) {
    topLeft = QPoint(int(std::lround(p.leading)), int(std::lround(p.top)));
  } else {
    topLeft = QPoint(int(std::lround(p.leading)), int(std::lround(height() - p.bottom - contentHeight)));
  }
  m_card->setGeometry(QRect(topLeft - QPoint(m.left(), m.top()), QSize(cardWidth + m.left() + m.right(), contentHeight + m.top() + m.bottom())));
  // A passive popup takes only its card's clicks; the rest reach the window below.
  if (presentation->passive) {
    setMask(QRegion(cardGeometry()));
  } else {
    clearMask();
  }
}

void PopupHostLayer::paintEvent(QPaintEvent*) {
  // Only a centred, non-passive presentation (or its fading) sets a scrim.
  if (m_scrim <= 0) return;
  QPainter painter(this);
  painter.setOpacity(std::clamp(m_scrim, 0.0, 1.0));
  painter.fillRect(rect(), ThemeHolder::shared().palette->scrim);
}

void PopupHostLayer::mousePressEvent(QMouseEvent* event) {
  const auto& presentation = m_host.current.get();
  if (presentation && !presentation->passive && !cardGeometry().contains(event->position().toPoint())) {
    event->accept();
    m_host.dismiss();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace Wendrift
