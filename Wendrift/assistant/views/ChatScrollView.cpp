#include "assistant/views/ChatScrollView.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Clock.h>

#include "ui/KitTiming.h"

namespace Wendrift {

namespace {

constexpr int kChatEdgeBand = 40;
constexpr int kChatHoldMostPasses = 60;
constexpr int kChatHoldStillPasses = 5;
constexpr auto kChatHoldPause = std::chrono::milliseconds(16);
// The wheel or PageUp owes at most this many screens past the top: enough for the steps that come
// while a page of earlier rows waits, not a spin that scrolls on long after the hand stopped.
constexpr int kChatOwedScreens = 4;
// Home owes the whole way up: every earlier page comes in, the view at its top.
constexpr int kChatOwedToTheTop = 1 << 28;

}  // namespace

void ChatRowRegistry::set(const QString& id, QWidget* row) {
  for (auto& box : m_boxes) {
    if (box.first == id) {
      box.second = row;
      return;
    }
  }
  m_boxes.append({id, QPointer<QWidget>(row)});
}

void ChatRowRegistry::remove(const QString& id) {
  m_boxes.removeIf([&](const auto& box) { return box.first == id; });
}

QList<QPair<QString, QWidget*>> ChatRowRegistry::liveRows() const {
  QList<QPair<QString, QWidget*>> rows;
  for (const auto& box : m_boxes) {
    if (box.second) rows.append({box.first, box.second.data()});
  }
  return rows;
}

ChatScrollView::ChatScrollView(ChatRowRegistry& registry, QWidget* parent) : QScrollArea(parent), m_registry(registry) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(false);
  viewport()->setAutoFillBackground(false);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    clipBoundsDidChange();
    if (onViewMoved) onViewMoved();
  });
}

ChatScrollView::~ChatScrollView() { m_hold.cancel(); }

void ChatScrollView::setContent(QWidget* content) {
  m_content = content;
  // Installed before the area's own filter, so it runs after it: the bar's range is already the
  // new one when the content's resize is handled here.
  content->installEventFilter(this);
  setWidget(content);
  content->setAutoFillBackground(false);
  fitContent();
}

bool ChatScrollView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_content) {
    if (event->type() == QEvent::LayoutRequest) fitContent();
    if (event->type() == QEvent::Resize) {
      // The content's layout places its rows only after the filters have seen the resize; the
      // anchor needs them where they are going to be.
      if (QLayout* layout = m_content->layout()) layout->setGeometry(QRect(QPoint(0, 0), m_content->size()));
      documentFrameDidChange();
      if (onViewMoved) onViewMoved();
    }
  }
  return QScrollArea::eventFilter(watched, event);
}

void ChatScrollView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  fitContent();
  reportTopIfShort();
  if (onViewMoved) onViewMoved();
}

bool ChatScrollView::viewportEvent(QEvent* event) {
  const bool handled = QScrollArea::viewportEvent(event);
  // The bar showing or hiding narrows or widens the rows without resizing the area.
  if (event->type() == QEvent::Resize && onViewMoved) onViewMoved();
  return handled;
}

void ChatScrollView::wheelEvent(QWheelEvent* event) {
  const int from = verticalScrollBar()->value();
  QScrollArea::wheelEvent(event);
  const QPoint pixels = event->pixelDelta();
  const int lines = event->angleDelta().y();
  if (!pixels.isNull()) {
    oweUp(from, pixels.y());
  } else if (lines > 0) {
    oweUp(from, int(std::lround(double(lines) / 120.0 * QApplication::wheelScrollLines() *
                                verticalScrollBar()->singleStep())));
  }
}

void ChatScrollView::keyPressEvent(QKeyEvent* event) {
  QScrollBar* bar = verticalScrollBar();
  const int from = bar->value();
  if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
    bar->setValue(0);
    m_owedUp = kChatOwedToTheTop;
    // Already at the top, no move calls for the earlier rows: ask for them here.
    if (from == 0 && onReachedTop) onReachedTop();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier) {
    m_owedUp = 0;
    bar->setValue(bar->maximum());
    event->accept();
    return;
  }
  QScrollArea::keyPressEvent(event);
  if (event->matches(QKeySequence::MoveToPreviousPage)) oweUp(from, bar->pageStep());
}

void ChatScrollView::oweUp(int from, int asked) {
  if (asked <= 0 || !onReachedTop) return;
  const int moved = from - verticalScrollBar()->value();
  const int beyond = asked - std::max(0, moved);
  if (beyond <= 0 || verticalScrollBar()->value() > 0) return;
  const int most = kChatOwedScreens * std::max(1, viewport()->height());
  if (m_owedUp < most) m_owedUp = std::min(most, m_owedUp + beyond);
}

void ChatScrollView::endHold() {
  m_pendingPrepend = false;
  m_owedUp = m_owedLeft;
  m_owedLeft = 0;
  // Where the owed motion left the view is where the user now reads.
  captureAnchor(verticalScrollBar()->value());
  if (m_owedUp <= 0 || verticalScrollBar()->value() > 0) return;
  KitTiming::nextTurnOnce(this, m_owedCheckQueued, [this] {
    if (m_owedUp > 0 && verticalScrollBar()->value() == 0 && onReachedTop) onReachedTop();
  });
}

void ChatScrollView::reportTopIfShort() {
  if (!m_content || !onReachedTop || bottomOffset() > 0) return;
  KitTiming::nextTurnOnce(this, m_topCheckQueued, [this] {
    if (m_content && onReachedTop && bottomOffset() == 0) onReachedTop();
  });
}

void ChatScrollView::fitContent() {
  if (!m_content) return;
  const int width = viewport()->width();
  const int height = m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
  if (m_content->size() != QSize(width, height)) m_content->resize(width, std::max(0, height));
}

void ChatScrollView::update(const std::optional<QString>& chatID, int revealToken, int bottomToken, bool atBottom) {
  m_atBottom = atBottom;
  if (m_content) {
    if (chatID != m_lastChatID || (m_initialized && revealToken == m_lastReveal && bottomToken != m_lastBottom))
      m_owedUp = 0;
    if (chatID != m_lastChatID) {
      m_pendingPrepend = false;
      m_pendingBottom = true;
      m_lastOriginY = 0;
      m_anchorID.reset();
    } else if (!m_initialized) {
      m_pendingPrepend = false;
      m_pendingBottom = true;
    } else if (revealToken != m_lastReveal) {
      m_pendingPrepend = true;
      m_owedLeft = m_owedUp;
      startHold();
    } else if (bottomToken != m_lastBottom) {
      m_pendingPrepend = false;
      m_pendingBottom = true;
    }
    m_initialized = true;
    m_lastChatID = chatID;
    m_lastReveal = revealToken;
    m_lastBottom = bottomToken;
  }
}

int ChatScrollView::bottomOffset() const {
  if (!m_content) return 0;
  return std::max(0, m_content->height() - viewport()->height());
}

void ChatScrollView::documentFrameDidChange() {
  if (!m_content) return;
  reportTopIfShort();
  if (m_pendingPrepend) {
    restoreAnchor();
    return;
  }
  if (m_pendingBottom) {
    m_pendingBottom = false;
    scrollToY(bottomOffset());
    m_atBottom = true;
    if (writeAtBottom) writeAtBottom(true);
    return;
  }
  if (m_atBottom) scrollToY(bottomOffset());
}

void ChatScrollView::clipBoundsDidChange() {
  if (m_suppressBounds) return;
  if (m_pendingPrepend) endHold();
  const int y = verticalScrollBar()->value();
  if (y > m_lastOriginY) m_owedUp = 0;
  const bool nowAtBottom = y >= bottomOffset() - kChatEdgeBand;
  if (nowAtBottom != m_atBottom) {
    m_atBottom = nowAtBottom;
    if (writeAtBottom) writeAtBottom(nowAtBottom);
  }
  if (y < kChatEdgeBand && y < m_lastOriginY && onReachedTop) onReachedTop();
  m_lastOriginY = y;
  captureAnchor(y);
}

void ChatScrollView::scrollToY(int y) {
  m_suppressBounds = true;
  QScrollBar* bar = verticalScrollBar();
  // The bar may not know the content's new height yet when this runs inside its resize.
  if (bar->maximum() < bottomOffset()) bar->setRange(0, bottomOffset());
  bar->setValue(y);
  m_suppressBounds = false;
  m_lastOriginY = bar->value();
}

int ChatScrollView::rowTop(QWidget* row) const { return row->mapTo(m_content, QPoint(0, 0)).y(); }

void ChatScrollView::captureAnchor(int y) {
  if (!m_content) return;
  const QString* bestID = nullptr;
  int bestTop = 0;
  m_registry.forEachLive([&](const QString& id, QWidget* row) {
    if (!m_content->isAncestorOf(row)) return;
    const int top = rowTop(row);
    if (top >= y - 1 && (!bestID || top < bestTop)) {
      bestID = &id;
      bestTop = top;
    }
  });
  if (!bestID) return;
  m_anchorID = *bestID;
  m_anchorOffset = bestTop - y;
}

void ChatScrollView::restoreAnchor() {
  if (!m_anchorID || !m_content) return;
  QWidget* anchor = nullptr;
  m_registry.forEachLive([&](const QString& id, QWidget* row) {
    if (!anchor && id == *m_anchorID && m_content->isAncestorOf(row)) anchor = row;
  });
  if (!anchor) return;
  // The motion asked for past the old top goes on into the new rows; what they cannot take stays owed.
  const int held = rowTop(anchor) - m_anchorOffset;
  m_owedLeft = std::max(0, m_owedUp - std::max(0, held));
  const int target = std::max(0, held - m_owedUp);
  scrollToY(std::min(bottomOffset(), target));
}

void ChatScrollView::startHold() {
  m_hold.cancel();
  m_hold = holdLoop(QPointer<ChatScrollView>(this));
}

WendriftKit::Task<void> ChatScrollView::holdLoop(QPointer<ChatScrollView> self) {
  if (!self) co_return;
  if (!self->m_pendingPrepend) co_return;
  int last = self->verticalScrollBar()->value();
  self->restoreAnchor();
  // Motion owed past the new rows puts the view at their top: there is no row to hold, and the
  // next earlier rows are asked for at once.
  if (self->m_owedLeft > 0) {
    self->endHold();
    co_return;
  }
  int now = self->verticalScrollBar()->value();
  bool moved = std::abs(now - last) >= 1;
  last = now;
  int stable = 0;
  for (int pass = 1; pass <= kChatHoldMostPasses; ++pass) {
    try {
      co_await WendriftKit::sleep(KitTiming::clock(), kChatHoldPause);
    } catch (const WendriftKit::CancellationError&) {
      co_return;
    }
    if (!self || !self->m_pendingPrepend || !self->m_content) co_return;
    if (pass == kChatHoldMostPasses) break;
    self->restoreAnchor();
    if (self->m_owedLeft > 0) break;
    now = self->verticalScrollBar()->value();
    if (std::abs(now - last) >= 1) {
      moved = true;
      stable = 0;
    } else if (moved && ++stable >= kChatHoldStillPasses) {
      break;
    }
    last = now;
  }
  if (self) self->endHold();
}

}  // namespace Wendrift
