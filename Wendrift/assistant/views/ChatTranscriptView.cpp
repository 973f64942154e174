#include "assistant/views/ChatTranscriptView.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>

#include <WendriftAI/ChatEngine.h>

#include "assistant/ApprovalsService.h"
#include "assistant/AssistantToolsService.h"
#include "assistant/ChatTranscriptState.h"
#include "assistant/EditSuggestions.h"
#include "assistant/NotebookSuggestions.h"
#include "assistant/views/ChatMessageRows.h"
#include "assistant/views/ChatScrollView.h"
#include "model/AppModel+EditSuggestions.h"
#include "model/AppModel.h"
#include "ui/KitTiming.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using WendriftAI::ChatItemKind;
using WendriftAI::ChatMessage;
using WendriftAI::ChatRole;

namespace {

constexpr auto kTranscriptPageWait = std::chrono::milliseconds(500);
// A streamed reply is drawn at most this often: deltas come faster than a screen shows them, and
// each drawing lays out and repaints the growing row whatever the delta's size.
constexpr auto kTranscriptLiveFrame = std::chrono::milliseconds(16);
// A live frame costs about what laying out the reply's open block costs, which grows with the
// block: a long paragraph or table still being written takes milliseconds a frame. After such a
// frame the next one waits this many times as long, so that the live reply keeps to about an
// eighth of the main thread and a keystroke seldom waits behind it.
constexpr int kTranscriptLiveFrameShare = 7;
// How deep the transcript's widgets nest, from a reply's innermost text to the content.
constexpr int kTranscriptLayoutDepth = 10;

bool isRunQueryTool(const std::optional<QString>& name) { return name == QStringLiteral("run_query"); }

bool isSuggestionTool(const std::optional<QString>& name) {
  return name == QStringLiteral("suggest_notebook_changes") || name == QStringLiteral("suggest_changes_for_editor");
}

bool chatAwaitsUser(AppModel& model, const QString& chatID) {
  const auto* suggestions = model.services().find<EditSuggestionsService>();
  const auto* notebooks = model.services().find<NotebookSuggestionsService>();
  return model.approvalsService().isAwaitingUser(chatID) || (suggestions && suggestions->isAwaitingUser(chatID)) ||
         (notebooks && notebooks->isAwaitingUser(chatID));
}

// The transcript's column of rows. The scroll view sizes it by its height at the viewport's width;
// its size hint is what it is, for the scroll area asks for one after every change, and a hint
// worked out by the layout would be the rows' height at their preferred width: a second width,
// which every row's one-width measure then forgets the other for, so that each delta to a reply
// measured every row of a long chat again (cloning each text to lay it out).
class ChatTranscriptContent : public QWidget {
 public:
  QSize sizeHint() const override { return size(); }
};

// A column of transcript rows. While rows wake or fall asleep it takes no notice of them: a row's
// height is the same with or without its widgets, and hundreds of rows laid out again for each
// woken one made a page of scrolling cost several layouts of the whole chat.
class ChatRowColumnLayout : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;
  void invalidate() override {
    if (!m_quiet) QVBoxLayout::invalidate();
  }
  // Not before the content's layout gave the column its width: a new column's rows would be laid
  // out at the default width first (the user bubbles a few words a line), then at their own.
  void setGeometry(const QRect& rect) override {
    if (QWidget* column = parentWidget(); column && !column->testAttribute(Qt::WA_Resized)) return;
    QVBoxLayout::setGeometry(rect);
  }
  void setQuiet(bool quiet) { m_quiet = quiet; }

 private:
  bool m_quiet = false;
};

// Counts the layout requests the application delivers while it is installed on it.
class ChatLayoutRequestCount : public QObject {
 public:
  int delivered = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) ++delivered;
    return false;
  }
};

// Rows this many viewports above or below what shows are woken; rows beyond `kTranscriptSleepScreens`
// go back to sleep, so scrolling to and fro near one place does not build them again.
constexpr int kTranscriptWakeScreens = 1;
constexpr int kTranscriptSleepScreens = 4;
// While the transcript is idle, rows this many viewports away are woken too, one a turn, so the
// next page scrolled shows rows already built; a pause between them leaves the turns to input.
constexpr int kTranscriptAheadScreens = 2;
constexpr auto kTranscriptAheadPause = std::chrono::milliseconds(4);

// The chat's last message when it is a failed assistant reply: the one failure that offers Retry.
std::optional<QString> lastFailedReplyID(const QList<ChatMessage>& messages) {
  if (messages.isEmpty()) return std::nullopt;
  const ChatMessage& last = messages.last();
  if (last.failed && last.role == ChatRole::assistant && last.kind == ChatItemKind::text) return last.id;
  return std::nullopt;
}

}  // namespace

ToolBox toolBoxForCall(AppModel& model, const ChatMessage& call, const ToolCallPairing& pairing,
                       const QSet<QString>& running, bool owner, bool reopens) {
  ToolBox box;
  box.name = call.toolName.value_or(QStringLiteral("tool"));
  box.argsJSON = call.toolArgs;
  std::optional<PendingApproval> pending;
  bool staged = false;
  // A model may send an id again: what waits on the id belongs to its newest call, and each call
  // shows the result that answered it, so an earlier card keeps its own ending.
  const bool newest = call.toolCallID && pairing.newestCallByID.value(*call.toolCallID) == call.id;
  if (newest) {
    pending = model.approvalsService().pendingApproval(call.chatID, *call.toolCallID);
    staged = stagedSuggestionInfo(model, call.chatID, *call.toolCallID).has_value();
  }
  if (const auto found = pairing.resultByCall.constFind(call.id); found != pairing.resultByCall.cend())
    box.result = *found;
  box.running = newest && running.contains(*call.toolCallID) && !pending && !staged;
  if (pending) {
    box.pendingTables = pending->askTables;
    box.pendingSQL = pending->sql;
  }
  box.staged = staged;
  box.canApplyHistorical = owner && reopens && isSuggestionTool(call.toolName);
  box.applyHistoricalDisabled = chatAwaitsUser(model, call.chatID);
  box.canStop = owner && isRunQueryTool(call.toolName);
  box.header = ToolCallPresentation::display(box.name, call.toolArgs, box.result);
  return box;
}

ChatTranscriptView::ChatTranscriptView(AppModel& model, QString tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)), m_registry(std::make_unique<ChatRowRegistry>()) {
  m_scroll = new ChatScrollView(*m_registry, this);
  m_prosePool = new MarkdownProsePool(this);
  m_content = new ChatTranscriptContent;
  m_rowsLayout = new QVBoxLayout(m_content);
  m_rowsLayout->setContentsMargins(16, 16, 16, 16);
  m_rowsLayout->setSpacing(16);
  // No alignment: an aligned layout sizes itself by its size hint, which for wrapping rows is
  // their height at their natural width, and squeezed rows lose their last lines. The content is
  // exactly as tall as its rows at its width anyway.
  m_paging = new ChatPagingRow(m_content);
  m_paging->hide();
  m_rowsLayout->addWidget(m_paging);
  // Rows up to the live one stand in one column and the rest in another: a streamed delta that
  // grows the live row then lays out only the tail, the history keeping its place and size.
  const auto column = [this](QVBoxLayout*& layout) {
    auto* widget = new QWidget(m_content);
    layout = new ChatRowColumnLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    widget->hide();
    m_rowsLayout->addWidget(widget);
    return widget;
  };
  m_history = column(m_historyLayout);
  m_tail = column(m_tailLayout);
  m_status = new ChatStatusRow(m_content);
  m_status->hide();
  m_scroll->setContent(m_content);
  m_scroll->writeAtBottom = [this](bool at) { m_atBottom = at; };
  m_scroll->onReachedTop = [this] { loadEarlier(); };
  m_scroll->onViewMoved = [this] { wakeNearRows(); };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_scroll);
  observe();
  refresh();
}

ChatTranscriptView::~ChatTranscriptView() = default;

void ChatTranscriptView::observe() {
  WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto full = [this] { scheduleRefresh(false); };
  engine.messagesByChat.subscribe(this, full);
  engine.activeChatByTab.subscribe(this, full);
  engine.streamingChats.subscribe(this, full);
  engine.queuedChats.subscribe(this, full);
  engine.retryStatusByChat.subscribe(this, full);
  engine.interruptedChats.subscribe(this, full);
  engine.liveReplyByChat.subscribeAll(this, [this](const QString& chatID) {
    if (chatID == m_chatID) scheduleRefresh(true);
  });
  ChatTranscriptState::shared().revealedByChat.subscribe(this, full);
  m_model.approvalsService().pendingApprovalsByChat.subscribe(this, full);
  if (auto* suggestions = m_model.services().find<EditSuggestionsService>())
    suggestions->pendingSuggestionsByChat.subscribe(this, full);
  if (auto* notebooks = m_model.services().find<NotebookSuggestionsService>())
    notebooks->pendingNotebookSuggestionsByChat.subscribe(this, full);
  onThemeChange(this, full);
}

void ChatTranscriptView::scheduleRefresh(bool liveOnly) {
  if (liveOnly) {
    m_liveDirty = true;
    if (m_liveFrameWaits) return;
    // The first text of a reply, or a delta after a pause, is drawn on the next turn as any change.
    const auto now = KitTiming::clock().now();
    const auto frame = std::max<WendriftKit::Clock::Duration>(kTranscriptLiveFrame, m_liveFrameCost * kTranscriptLiveFrameShare);
    if (!m_fullPending && m_liveDrawnAt && now - *m_liveDrawnAt < frame) {
      m_liveFrameWaits = true;
      m_liveFrame.replace(KitTiming::after(*m_liveDrawnAt + frame - now, this, [this] {
        m_liveFrameWaits = false;
        if (m_liveDirty) KitTiming::nextTurnOnce(this, m_queued, [this] { flush(); });
      }));
      return;
    }
  } else {
    m_fullPending = true;
  }
  KitTiming::nextTurnOnce(this, m_queued, [this] { flush(); });
}

void ChatTranscriptView::flush() {
  // A full refresh draws the live text too, so a frame still waiting has nothing left to draw.
  const bool live = m_liveDirty || m_fullPending;
  m_liveDirty = false;
  const auto started = KitTiming::clock().now();
  const bool liveOnly = !m_fullPending && refreshLive();
  if (!liveOnly) refresh();
  settleLayout();
  wakeNearRows();
  const WendriftAI::LiveReply* reply = m_chatID ? m_model.chatEngine().liveReplyByChat.find(*m_chatID) : nullptr;
  if (live && reply && !reply->text.isEmpty()) {
    m_liveDrawnAt = KitTiming::clock().now();
    // Only what a delta costs paces the deltas: a full refresh of a long chat now and then (a tool
    // call, a retry) would hold the reply's next frames back for nothing.
    if (liveOnly) m_liveFrameCost = *m_liveDrawnAt - started;
  }
}

void ChatTranscriptView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_walkAll = true;
  // Shown at last, the rows' width is known.
  wakeNearRows();
}

bool ChatTranscriptView::canSleep(const Row& row) {
  return row.kind == RowKind::user || row.kind == RowKind::assistant || row.kind == RowKind::tool;
}

bool ChatTranscriptView::paintsAsleep(const Row& row) {
  // An assistive technology reads the rows in view from their text views.
  if (QAccessible::isActive()) return false;
  switch (row.kind) {
    case RowKind::user: return true;
    case RowKind::assistant: return static_cast<ChatAssistantBody*>(row.widget.data())->markdown()->paintsAsleep();
    case RowKind::tool: return true;
    default: return false;
  }
}

bool ChatTranscriptView::isRowAwake(const Row& row) {
  switch (row.kind) {
    case RowKind::user: return static_cast<ChatUserBubble*>(row.widget.data())->isAwake();
    case RowKind::assistant: return static_cast<ChatAssistantBody*>(row.widget.data())->markdown()->isAwake();
    case RowKind::tool: return static_cast<ToolCallBox*>(row.widget.data())->isAwake();
    default: return true;
  }
}

bool ChatTranscriptView::setRowAwake(const Row& row, bool awake) {
  const bool was = isRowAwake(row);
  // A widget shown inside a shown row makes every layout up to the window lay itself out at once;
  // built inside a hidden row, the row's widgets are laid out together as it shows again.
  const bool hideWhileWaking = awake && !was && row.widget->isVisible();
  if (hideWhileWaking) row.widget->hide();
  const auto showAgain = qScopeGuard([&] {
    if (hideWhileWaking) row.widget->show();
  });
  switch (row.kind) {
    case RowKind::user: static_cast<ChatUserBubble*>(row.widget.data())->setAwake(awake); break;
    case RowKind::assistant: static_cast<ChatAssistantBody*>(row.widget.data())->setAwake(awake); break;
    case RowKind::tool: static_cast<ToolCallBox*>(row.widget.data())->setAwake(awake); break;
    default: break;
  }
  return awake && !was;
}

int ChatTranscriptView::awakeRowCount() const {
  int count = 0;
  for (const Row& row : m_rows)
    if (row.widget && isRowAwake(row)) ++count;
  return count;
}

bool ChatTranscriptView::placeRowsForWaking() {
  const QMargins margins = m_rowsLayout->contentsMargins();
  const int columnWidth = m_scroll->viewport()->width() - margins.left() - margins.right();
  // Sleeping replies are measured at the width they are going to have, once it is known: a
  // transcript not yet shown measures none.
  if (columnWidth != m_rowWidth) {
    m_rowWidth = columnWidth;
    m_walkAll = true;
    for (const Row& row : std::as_const(m_rows))
      if (row.kind == RowKind::assistant && row.widget)
        static_cast<ChatAssistantBody*>(row.widget.data())->markdown()->setExpectedWidth(columnWidth);
    settleLayout();
  }
  // What was asked of the columns before is answered first: only the rows' waking goes unheard.
  settleLayout();
  // Only once the content has placed its columns at the viewport's width: before, every row would
  // seem to stand at the top, and be woken for nothing.
  const auto placed = [&](const QWidget* column) { return column->isHidden() || column->width() == columnWidth; };
  if (m_content->width() != m_scroll->viewport()->width() || !placed(m_history) || !placed(m_tail)) return false;
  // The rows where their columns are placing them, not where a placement still asked for, or a
  // resize not yet delivered, has not put them yet (a no-op when they stand there).
  m_historyLayout->setGeometry(m_history->rect());
  m_tailLayout->setGeometry(m_tail->rect());
  return true;
}

std::optional<std::pair<int, int>> ChatTranscriptView::beginWaking() {
  if (m_waking || !isVisible()) return std::nullopt;
  m_waking = true;
  if (!placeRowsForWaking()) {
    m_waking = false;
    return std::nullopt;
  }
  return std::pair(m_scroll->verticalScrollBar()->value(), std::max(1, m_scroll->viewport()->height()));
}

std::pair<qsizetype, qsizetype> ChatTranscriptView::rowSpan(int from, int to) const {
  // The rows stand in order down their columns, the history's above the tail's: their tops and
  // bottoms only grow along `m_order`.
  const auto top = [this](qsizetype i) {
    const QWidget* widget = rowWidget(m_order.at(i));
    return widget ? widget->y() + widget->parentWidget()->y() : 0;
  };
  const auto bottom = [this, &top](qsizetype i) {
    const QWidget* widget = rowWidget(m_order.at(i));
    return widget ? top(i) + widget->height() : 0;
  };
  const auto firstWhere = [this](auto&& holds) {
    qsizetype lo = 0;
    qsizetype hi = m_order.size();
    while (lo < hi) {
      const qsizetype mid = lo + (hi - lo) / 2;
      if (holds(mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  const qsizetype first = firstWhere([&](qsizetype i) { return bottom(i) >= from; });
  const qsizetype last = firstWhere([&](qsizetype i) { return top(i) > to; });
  return {first, std::max(first, last)};
}

void ChatTranscriptView::wakeNearRows() {
  const std::optional<std::pair<int, int>> view = beginWaking();
  if (!view) return;
  const auto [top, screen] = *view;
  const int wakeFrom = top - kTranscriptWakeScreens * screen;
  const int wakeTo = top + (1 + kTranscriptWakeScreens) * screen;
  const int keepFrom = top - kTranscriptSleepScreens * screen;
  const int keepTo = top + (1 + kTranscriptSleepScreens) * screen;
  const int aheadFrom = top - kTranscriptAheadScreens * screen;
  const int aheadTo = top + (1 + kTranscriptAheadScreens) * screen;
  QList<const Row*> waking;
  QList<const Row*> sleeping;
  QStringList sleepingIDs;
  bool ahead = false;
  const auto look = [&](const QString& id, const Row& row) {
    if (!row.widget) return;
    const QWidget* widget = row.widget;
    const int y = widget->y() + widget->parentWidget()->y();
    const int bottom = y + widget->height();
    const bool awake = isRowAwake(row);
    if (bottom >= wakeFrom && y <= wakeTo) {
      if (!awake && !paintsAsleep(row)) waking << &row;
    } else if ((bottom < keepFrom || y > keepTo) && awake && canSleep(row)) {
      sleeping << &row;
      sleepingIDs << id;
    } else if ((bottom < keepFrom || y > keepTo) && !awake && row.kind == RowKind::assistant) {
      // Far away, a reply keeps only its height.
      static_cast<ChatAssistantBody*>(row.widget.data())->markdown()->releasePainting();
    } else if (!awake && bottom >= aheadFrom && y <= aheadTo && !paintsAsleep(row)) {
      ahead = true;
    }
  };
  const auto lookAt = [&](qsizetype i) {
    const QString& id = m_order.at(i);
    if (const auto found = m_rows.constFind(id); found != m_rows.cend()) look(id, *found);
  };
  const std::pair<qsizetype, qsizetype> keep = rowSpan(keepFrom, keepTo);
  // Rows beyond the span kept at the last look were left asleep with only their height, or are
  // among the few that would not sleep; only what draws or wakes a row (all near what showed)
  // changes that, so while no row moved since, a step scrolled looks at the rows near the view,
  // the rows leaving the kept span and those few. Anything else looks at every row.
  if (m_walkAll || m_content->height() != m_walkedContentHeight) {
    for (auto found = m_rows.cbegin(); found != m_rows.cend(); ++found) look(found.key(), *found);
  } else {
    const std::pair<qsizetype, qsizetype> near = rowSpan(aheadFrom, aheadTo);
    for (qsizetype i = near.first; i < near.second; ++i) lookAt(i);
    const qsizetype rows = m_order.size();
    const auto [walkedFirst, walkedLast] = m_walkedKeep;
    for (qsizetype i = std::min(walkedFirst, rows); i < std::min({walkedLast, keep.first, rows}); ++i) lookAt(i);
    for (qsizetype i = std::max(walkedFirst, keep.second); i < std::min(walkedLast, rows); ++i) lookAt(i);
    for (const QString& id : std::as_const(m_walkedStragglers)) {
      const auto found = m_rows.constFind(id);
      if (found == m_rows.cend() || !found->widget) continue;
      const QWidget* widget = found->widget;
      const int y = widget->y() + widget->parentWidget()->y();
      // Looked at already with the rows near the view.
      if (y + widget->height() >= aheadFrom && y <= aheadTo) continue;
      look(id, *found);
    }
  }
  m_walkAll = false;
  changeRowsAwake(waking, sleeping);
  m_waking = false;
  m_walkedKeep = keep;
  m_walkedContentHeight = m_content->height();
  m_walkedStragglers.clear();
  for (qsizetype i = 0; i < sleeping.size(); ++i)
    if (sleeping.at(i)->widget && isRowAwake(*sleeping.at(i))) m_walkedStragglers << sleepingIDs.at(i);
  if (ahead) scheduleWakeAhead();
}

void ChatTranscriptView::changeRowsAwake(const QList<const Row*>& waking, const QList<const Row*>& sleeping) {
  const auto setQuiet = [this](bool quiet) {
    static_cast<ChatRowColumnLayout*>(m_historyLayout)->setQuiet(quiet);
    static_cast<ChatRowColumnLayout*>(m_tailLayout)->setQuiet(quiet);
  };
  setQuiet(true);
  auto loud = qScopeGuard([&] { setQuiet(false); });
  for (const Row* row : sleeping) setRowAwake(*row, false);
  for (const Row* row : waking) setRowAwake(*row, true);
  // The woken rows' widgets placed before anything paints them, and what the rows put to sleep
  // asked of their own layouts answered while the columns take no notice.
  if (!waking.isEmpty() || !sleeping.isEmpty()) settleLayout();
  loud.dismiss();
  setQuiet(false);
  // A row whose height came out other than the one it had after all is laid out with its column.
  bool moved = false;
  for (const QList<const Row*>* rows : {&sleeping, &waking}) {
    for (const Row* row : *rows) {
      QWidget* widget = row->widget;
      if (!widget || widget->isHidden()) continue;
      const int wanted =
          widget->hasHeightForWidth() ? widget->heightForWidth(widget->width()) : widget->sizeHint().height();
      if (wanted != widget->height()) {
        widget->parentWidget()->layout()->invalidate();
        moved = true;
      }
    }
  }
  if (moved) {
    settleLayout();
    m_walkAll = true;
  }
}

void ChatTranscriptView::scheduleWakeAhead() {
  if (m_aheadQueued || !isVisible()) return;
  m_aheadQueued = true;
  m_ahead.replace(KitTiming::after(kTranscriptAheadPause, this, [this] {
    m_aheadQueued = false;
    wakeAhead();
  }));
}

void ChatTranscriptView::wakeAhead() {
  const std::optional<std::pair<int, int>> view = beginWaking();
  if (!view) return;
  const auto [top, screen] = *view;
  // The sleeping row nearest to what shows within the screens ahead, either way.
  const int from = top - kTranscriptAheadScreens * screen;
  const int to = top + (1 + kTranscriptAheadScreens) * screen;
  const Row* nearest = nullptr;
  int nearestDistance = 0;
  const auto [first, last] = rowSpan(from, to);
  for (qsizetype i = first; i < last; ++i) {
    const auto found = m_rows.constFind(m_order.at(i));
    if (found == m_rows.cend() || !found->widget || isRowAwake(*found) || paintsAsleep(*found)) continue;
    const QWidget* widget = found->widget;
    const int y = widget->y() + widget->parentWidget()->y();
    const int bottom = y + widget->height();
    if (bottom < from || y > to) continue;
    const int distance = bottom < top ? top - bottom : std::max(0, y - (top + screen));
    if (!nearest || distance < nearestDistance) {
      nearest = &*found;
      nearestDistance = distance;
    }
  }
  if (nearest) changeRowsAwake({nearest}, {});
  m_waking = false;
  // One row a turn, so input and a streamed reply never wait behind a batch of them.
  if (nearest) scheduleWakeAhead();
}

void ChatTranscriptView::settleLayout() {
  // The rows' layouts ask each other up the tree through posted requests, one generation per pass
  // of the event loop's posted events, while a paint asked for earlier waits in that very pass: it
  // would show new rows at their parents' corners, rows stretched or squeezed into their old room
  // and the content not yet scrolled. Answered now, generation by generation up to the content,
  // the next paint shows the settled transcript. A pass with nothing asked costs a look at the
  // queue, and a pass that answers nothing ends it: each pass reads the whole queue, and a long
  // chat's settles would otherwise read it ten times each.
  ChatLayoutRequestCount count;
  QCoreApplication::instance()->installEventFilter(&count);
  for (int generation = 0; generation < kTranscriptLayoutDepth; ++generation) {
    count.delivered = 0;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (count.delivered == 0) break;
  }
  QCoreApplication::instance()->removeEventFilter(&count);
}

void ChatTranscriptView::pinToBottom() {
  ++m_bottomToken;
  updateScroll();
}

QWidget* ChatTranscriptView::rowWidget(const QString& messageID) const {
  const auto found = m_rows.constFind(messageID);
  return found == m_rows.cend() ? nullptr : found->widget.data();
}

ChatPagingRow* ChatTranscriptView::pagingRow() const { return m_paging->isVisibleTo(m_content) ? m_paging : nullptr; }
ChatStatusRow* ChatTranscriptView::statusRow() const { return m_status->isVisibleTo(m_content) ? m_status : nullptr; }

std::optional<ChatTranscriptView::RowKind> ChatTranscriptView::rowKindFor(const ChatMessage& message,
                                                                          const QString& shownText) const {
  switch (message.kind) {
    case ChatItemKind::text:
      if (message.role == ChatRole::user) return RowKind::user;
      if (message.failed) return RowKind::failure;
      if (shownText.isEmpty()) return std::nullopt;
      return RowKind::assistant;
    case ChatItemKind::system: return RowKind::system;
    case ChatItemKind::toolCall: return RowKind::tool;
    case ChatItemKind::toolResult: return std::nullopt;
  }
  return std::nullopt;
}

QWidget* ChatTranscriptView::makeRow(RowKind kind, const ChatMessage& message, bool awake) {
  WendriftAI::ChatEngine& engine = m_model.chatEngine();
  switch (kind) {
    // Asleep, unless seen at once, until they come near what shows.
    case RowKind::user: return new ChatUserBubble(m_content, awake);
    case RowKind::assistant: {
      auto* body = new ChatAssistantBody(m_content);
      body->markdown()->setProsePool(m_prosePool);
      body->setAwake(awake);
      if (m_rowWidth >= 0) body->markdown()->setExpectedWidth(m_rowWidth);
      return body;
    }
    case RowKind::failure: {
      auto* card = new ChatFailureCard(m_content);
      card->onRetry = [this, &engine] {
        if (const auto chat = engine.activeChat(m_tabID)) engine.retryReply(chat->id);
      };
      return card;
    }
    case RowKind::system: {
      auto* card = new ChatSystemCard(m_content);
      card->onAction = [&engine, id = message.id, chatID = message.chatID](const QString& action) {
        engine.resolveSystemAction(id, action, chatID);
      };
      return card;
    }
    case RowKind::tool: {
      auto* box = new ToolCallBox(m_content, awake);
      const QString chatID = message.chatID;
      const std::optional<QString> callID = message.toolCallID;
      box->onDecision = [this, chatID, callID](ApprovalDecision decision) {
        if (callID) m_model.approvalsService().resolveApproval(chatID, *callID, decision);
      };
      box->onReview = [this, chatID, callID] {
        if (!callID) return;
        if (const auto staged = stagedSuggestionInfo(m_model, chatID, *callID)) openSuggestionReview(m_model, staged->tabID);
      };
      box->onApplyHistorical = [this, message] {
        if (reopenSuggestion) reopenSuggestion(message);
      };
      box->onWakeForInput = [this, id = message.id] {
        const auto found = m_rows.constFind(id);
        if (found == m_rows.cend() || m_waking) return;
        m_waking = true;
        changeRowsAwake({&*found}, {});
        m_waking = false;
      };
      box->onStop = [this] {
        // Not kept: the card changes when the call's result comes.
        (void)m_model.assistantToolsService().cancelAdHocRuns(m_tabID);
      };
      return box;
    }
  }
  return nullptr;
}

void ChatTranscriptView::updateRow(const Row& row, const ChatMessage& message, const QString& shownText, bool live) {
  switch (row.kind) {
    case RowKind::user: static_cast<ChatUserBubble*>(row.widget.data())->setText(message.text); break;
    case RowKind::assistant:
      static_cast<ChatAssistantBody*>(row.widget.data())
          ->setContent({shownText, pal().id, scale()}, message.stopped && !live);
      break;
    case RowKind::failure: {
      const auto retryable = lastFailedReplyID(m_model.chatEngine().messages(message.chatID));
      static_cast<ChatFailureCard*>(row.widget.data())->setContent(message.text, retryable == message.id);
      break;
    }
    case RowKind::system: static_cast<ChatSystemCard*>(row.widget.data())->setMessage(message); break;
    case RowKind::tool:
      static_cast<ToolCallBox*>(row.widget.data())
          ->setBox(toolBoxForCall(m_model, message, m_pairing, m_running, owner(), bool(reopenSuggestion)));
      break;
  }
}

bool ChatTranscriptView::refreshLive() {
  if (!m_chatID) return false;
  const WendriftAI::LiveReply* live = m_model.chatEngine().liveReplyByChat.find(*m_chatID);
  if (!live) return false;
  const auto found = m_rows.constFind(live->messageID);
  if (found == m_rows.cend() || found->kind != RowKind::assistant || !found->widget) return false;
  m_walkAll = true;
  static_cast<ChatAssistantBody*>(found->widget.data())->setContent({live->text, pal().id, scale()}, false);
  return true;
}

void ChatTranscriptView::refresh() {
  m_fullPending = false;
  m_walkAll = true;
  ++m_refreshes;
  WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto chat = engine.activeChat(m_tabID);
  m_chatID = chat ? std::optional<QString>(chat->id) : std::nullopt;
  const QList<ChatMessage> messages = chat ? engine.messages(chat->id) : QList<ChatMessage>();
  const bool streaming = chat && engine.isStreaming(chat->id);

  const bool empty = messages.isEmpty() && !streaming;
  if (empty) {
    clearTranscript();
    return;
  }

  m_results = chat ? engine.toolResultsByCallID(chat->id) : QHash<QString, ChatMessage>();
  const WendriftAI::LiveReply* live = chat ? engine.liveReplyByChat.find(chat->id) : nullptr;
  m_running = runningToolCallIDs(messages, m_results, streaming);
  m_pairing = pairToolCalls(messages);
  const int total = int(messages.size());
  const int visible = revealedCount(total);
  const bool hasEarlier = visible < total;
  m_hasEarlier = hasEarlier;

  // The paging row.
  m_paging->setVisible(m_loadingEarlier || hasEarlier);
  m_paging->setLoading(m_loadingEarlier);

  // The message rows, each kept by its message id while its kind of row stays.
  const QStringList order = syncRows(messages, total - visible, live);

  QWidget* status = chat ? statusRow(chat->id, streaming) : nullptr;
  QWidget* notice = interruptedNotice(m_chatID);

  // The tail starts at the live row, else at the last row.
  qsizetype split = std::max<qsizetype>(0, order.size() - 1);
  if (live) {
    const qsizetype at = order.indexOf(live->messageID);
    if (at >= 0) split = at;
  }
  placeRows(order, split, status, notice);
  updateScroll();
}

// A chat with nothing to show: every row goes.
void ChatTranscriptView::clearTranscript() {
  for (const Row& row : std::as_const(m_rows)) {
    if (row.widget) row.widget->deleteLater();
  }
  m_rows.clear();
  for (const QString& id : std::as_const(m_order)) m_registry->remove(id);
  placeRows({}, 0, nullptr, nullptr);
  m_paging->hide();
  updateScroll();
}

// How many of the last `total` messages show: those revealed, with the new ones at the bottom.
int ChatTranscriptView::revealedCount(int total) {
  int visible = total;
  if (m_chatID) {
    const auto entry = ChatTranscriptState::shared().revealedByChat->constFind(*m_chatID);
    if (entry != ChatTranscriptState::shared().revealedByChat->cend()) {
      visible = std::min(total, *entry);
      // New messages at the bottom come in before the panel widens the window for them (as it
      // will: `grow`), so a send never shows one frame with the paging row and a row gone at the
      // top.
      if (m_seenChat == m_chatID && m_seenEntry == *entry && total > m_seenTotal)
        visible = std::min(total, std::min(m_seenTotal, *entry) + (total - m_seenTotal));
      m_seenEntry = *entry;
    } else {
      m_seenEntry.reset();
    }
  }
  m_seenChat = m_chatID;
  m_seenTotal = total;
  visible = std::max(0, visible);
  return visible;
}

// The message rows from `first` on, each kept by its message id while its kind of row stays;
// returns their ids in order.
QStringList ChatTranscriptView::syncRows(const QList<ChatMessage>& messages, qsizetype first,
                                         const WendriftAI::LiveReply* live) {
  QStringList order;
  QSet<QString> kept;
  for (qsizetype i = first; i < messages.size(); ++i) {
    const ChatMessage& message = messages.at(i);
    const bool isLive = live && live->messageID == message.id;
    const QString& shown = isLive ? live->text : message.text;
    const auto kind = rowKindFor(message, shown);
    if (!kind) continue;
    auto found = m_rows.find(message.id);
    if (found != m_rows.end() && (found->kind != *kind || !found->widget)) {
      if (found->widget) found->widget->deleteLater();
      m_rows.erase(found);
      found = m_rows.end();
    }
    if (found == m_rows.end()) {
      // The live reply is shown as soon as it is placed: measuring it asleep would only draw it
      // twice. Messages, replies and cards draw themselves asleep as they would awake (a card
      // that runs or waits for the user wakes as soon as it is given its call).
      const bool seen = isLive;
      QWidget* widget = makeRow(*kind, message, seen);
      found = m_rows.insert(message.id, Row{*kind, widget});
      m_registry->set(message.id, widget);
    }
    updateRow(*found, message, shown, isLive);
    order << message.id;
    kept.insert(message.id);
  }
  for (auto it = m_rows.begin(); it != m_rows.end();) {
    if (kept.contains(it.key())) {
      ++it;
      continue;
    }
    if (it->widget) {
      m_historyLayout->removeWidget(it->widget);
      m_tailLayout->removeWidget(it->widget);
      it->widget->hide();
      it->widget->deleteLater();
    }
    m_registry->remove(it.key());
    it = m_rows.erase(it);
  }
  return order;
}

// The status row: queued, retrying or being written; none otherwise.
QWidget* ChatTranscriptView::statusRow(const QString& chatID, bool streaming) {
  WendriftAI::ChatEngine& engine = m_model.chatEngine();
  if (engine.isQueued(chatID)) {
    m_status->setStatus(ChatStatusRow::Kind::queued, std::nullopt);
    return m_status;
  }
  if (streaming) {
    const auto retry = engine.retryStatus(chatID);
    m_status->setStatus(retry ? ChatStatusRow::Kind::retry : ChatStatusRow::Kind::typing, retry);
    return m_status;
  }
  return nullptr;
}

// The interrupted notice, in the owning window only.
QWidget* ChatTranscriptView::interruptedNotice(const std::optional<QString>& chatID) {
  const bool showNotice = chatID && makeInterruptedNotice && owner() && m_model.chatEngine().isInterrupted(*chatID);
  if (!showNotice || m_noticeChat != m_chatID) {
    if (m_notice) m_notice->deleteLater();
    m_notice = nullptr;
    m_noticeChat.reset();
  }
  if (!showNotice) return nullptr;
  if (!m_notice) {
    m_notice = makeInterruptedNotice(*chatID);
    if (m_notice) m_notice->setParent(m_content);
    m_noticeChat = *chatID;
  }
  return m_notice;
}

void ChatTranscriptView::placeRows(const QStringList& order, qsizetype split, QWidget* status, QWidget* notice) {
  if (order == m_order && split == m_placedSplit && status == m_placedStatus && notice == m_placedNotice) return;
  // Only a change of which rows stand where touches the layout: a streamed delta does not.
  const auto unplace = [this](QWidget* widget) {
    m_historyLayout->removeWidget(widget);
    m_tailLayout->removeWidget(widget);
  };
  for (const QString& id : std::as_const(m_order)) {
    if (QWidget* widget = rowWidget(id)) unplace(widget);
  }
  if (m_placedStatus) unplace(m_placedStatus);
  if (m_placedNotice) unplace(m_placedNotice);
  for (qsizetype i = 0; i < order.size(); ++i) {
    QWidget* widget = rowWidget(order.at(i));
    QWidget* column = i < split ? m_history : m_tail;
    if (widget->parentWidget() != column) widget->setParent(column);
    (i < split ? m_historyLayout : m_tailLayout)->addWidget(widget);
    widget->show();
  }
  m_status->setVisible(status != nullptr);
  if (status) {
    if (status->parentWidget() != m_tail) status->setParent(m_tail);
    m_tailLayout->addWidget(status);
    status->show();
  }
  if (notice) {
    if (notice->parentWidget() != m_tail) notice->setParent(m_tail);
    m_tailLayout->addWidget(notice);
    notice->show();
  }
  m_history->setVisible(split > 0);
  m_tail->setVisible(order.size() > split || status || notice);
  m_order = order;
  m_placedSplit = split;
  m_placedStatus = status;
  m_placedNotice = notice;
}

void ChatTranscriptView::updateScroll() { m_scroll->update(m_chatID, m_revealTick, m_bottomToken, m_atBottom); }

void ChatTranscriptView::loadEarlier() {
  // What shows decides, not the window alone: new messages at the bottom show before the window
  // takes them in, and are not earlier ones.
  if (m_loadingEarlier || !m_hasEarlier) return;
  const auto chat = m_model.chatEngine().activeChat(m_tabID);
  if (!chat) return;
  const auto& revealed = *ChatTranscriptState::shared().revealedByChat;
  const auto entry = revealed.constFind(chat->id);
  if (entry == revealed.cend() || *entry >= m_model.chatEngine().messages(chat->id).size()) return;
  m_loadingEarlier = true;
  m_paging->setLoading(true);
  m_pageTask.replace(KitTiming::after(kTranscriptPageWait, this, [this, chatID = chat->id] {
    const auto now = m_model.chatEngine().activeChat(m_tabID);
    if (now && now->id == chatID) {
      auto& state = ChatTranscriptState::shared();
      const auto entry = state.revealedByChat->constFind(chatID);
      const std::optional<int> current =
          entry == state.revealedByChat->cend() ? std::nullopt : std::optional<int>(*entry);
      if (const auto widened = revealEarlierPage(current, m_model.chatEngine().messages(chatID)))
        state.setRevealed(chatID, *widened);
      ++m_revealTick;
    }
    // The new rows, the new token and the paging row land in one turn.
    m_loadingEarlier = false;
    refresh();
    settleLayout();
    wakeNearRows();
    // A page whose rows still leave the content short brings the next one.
    m_scroll->reportTopIfShort();
  }));
}

}  // namespace Wendrift
