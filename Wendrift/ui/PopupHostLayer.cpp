#include "ui/PopupHostLayer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "ui/PopupHost.h"
#include "ui/PopupPlacement.h"
#include "ui/RoundedCard.h"
#include "ui/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

EscCatcher::EscCatcher(QWidget* window, std::function<void()> handler, QObject* parent)
    : QObject(parent), onEsc(std::move(handler)), m_window(window) {}

EscCatcher::~EscCatcher() { setActive(false); }

void EscCatcher::setActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  if (active) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

bool EscCatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only presses typed in this window count; another window's Escape is that window's.
  if (!widget || widget->window() != m_window) return false;
  if (onEsc) onEsc();
  return true;
}

PopupHostLayer::PopupHostLayer(PopupHost& host, QWidget* window)
    : QWidget(window), m_host(host), m_esc(new EscCatcher(window, [&host] { host.dismiss(); }, this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(window->rect());
  hide();
  window->installEventFilter(this);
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

void PopupHostLayer::refresh() {
  const auto& presentation = m_host.current.get();
  if (m_card) {
    // The content goes back to its presenter's hands (it is hidden, not destroyed).
    if (QLayoutItem* item = m_card->layout()->itemAt(0)) {
      if (QWidget* content = item->widget(); content && (!presentation || presentation->content != content)) {
        content->hide();
        content->setParent(nullptr);
      }
    }
    m_card->deleteLater();
    m_card = nullptr;
  }
  if (!presentation) {
    m_esc->setActive(false);
    clearMask();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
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
  show();
  raise();
  m_card->show();
  place();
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
  const auto& presentation = m_host.current.get();
  if (!presentation || !presentation->centered || presentation->passive) return;
  QPainter(this).fillRect(rect(), ThemeHolder::shared().palette->scrim);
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
