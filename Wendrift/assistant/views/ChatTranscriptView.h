#pragma once
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <WendriftAI/Chat.h>
#include <WendriftAI/ChatMessage.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Task.h>

#include "assistant/ChatTranscriptState.h"
#include "assistant/views/ToolCallBox.h"

class QVBoxLayout;

namespace Wendrift {

class AppModel;
class ChatPagingRow;
class ChatRowRegistry;
class ChatScrollView;
class ChatStatusRow;
class MarkdownProsePool;

// The tool call's card inputs as the transcript builds them, from the call's message, the chat's
// tool results, the running call and the model's pending approvals and staged suggestions.
// `owner`: the panel's window owns the tab's document (only it may stop a run or re-open a past
// suggestion); `reopens`: past suggestions can be re-opened at all.
ToolBox toolBoxForCall(AppModel& model, const WendriftAI::ChatMessage& call, const ToolCallPairing& pairing,
                       const QSet<QString>& running, bool owner, bool reopens);

// The transcript column of a tab's chat panel: its shown messages as rows in a scroll view that
// follows the bottom while the reply streams. Rows are keyed by message id and kept across
// changes, each updated only when what it draws changes; the reply being streamed is drawn at
// most once per event-loop turn. Messages, replies and tool cards hold their widgets only while
// near what shows, and keep their size meanwhile. Scrolling into the top reveals an earlier page.
// Main thread only.
class ChatTranscriptView : public QWidget {
  Q_OBJECT
 public:
  ChatTranscriptView(AppModel& model, QString tabID, QWidget* parent = nullptr);
  ~ChatTranscriptView() override;

  ChatScrollView* scrollView() const { return m_scroll; }

  // Set by the panel: whether its window owns the tab's document (none: it does).
  std::function<bool()> ownsDocument;
  // Set by the panel: the interrupted notice of a chat, shown after the status row (none: no
  // notice).
  std::function<QWidget*(const QString& chatID)> makeInterruptedNotice;
  // Set by the panel: stages a past suggestion call (its arguments) again for review; while none,
  // suggestion cards offer no "Apply".
  std::function<void(const WendriftAI::ChatMessage& call)> reopenSuggestion;
  // The panel's request to follow the bottom (a new message of the user's, a reply ending).
  void pinToBottom();
  // Whether the list follows its bottom (the user has not scrolled away), and how often it was pinned.
  bool isAtBottom() const { return m_atBottom; }
  int bottomToken() const { return m_bottomToken; }

  // Builds the rows now (they are otherwise built on the turn after a change).
  void refresh();
  // The scroll view's top reached: one page task, when earlier messages are hidden.
  void loadEarlier();
  bool isLoadingEarlier() const { return m_loadingEarlier; }
  int revealTick() const { return m_revealTick; }

  // The row of a message (none for a message without one), the rows' ids in order, and the
  // paging and status rows (null while not shown).
  QWidget* rowWidget(const QString& messageID) const;
  QStringList rowIDs() const { return m_order; }
  ChatPagingRow* pagingRow() const;
  ChatStatusRow* statusRow() const;
  // How many rows hold their widgets now: those near what shows (the rest keep only their size).
  int awakeRowCount() const;
  // How many times the rows were built.
  int refreshCount() const { return m_refreshes; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  enum class RowKind { user, assistant, failure, system, tool };
  struct Row {
    RowKind kind;
    QPointer<QWidget> widget;
  };

  void observe();
  void scheduleRefresh(bool liveOnly);
  void flush();
  void settleLayout();
  bool refreshLive();
  // The steps of a refresh.
  void clearTranscript();
  int revealedCount(int total);
  QStringList syncRows(const QList<WendriftAI::ChatMessage>& messages, qsizetype first, const WendriftAI::LiveReply* live);
  QWidget* statusRow(const QString& chatID, bool streaming);
  QWidget* interruptedNotice(const std::optional<QString>& chatID);
  std::optional<RowKind> rowKindFor(const WendriftAI::ChatMessage& message, const QString& shownText) const;
  QWidget* makeRow(RowKind kind, const WendriftAI::ChatMessage& message, bool awake);
  void updateRow(const Row& row, const WendriftAI::ChatMessage& message, const QString& shownText, bool live);
  void placeRows(const QStringList& order, qsizetype split, QWidget* status, QWidget* notice);
  void updateScroll();
  // Rows within a screen of what shows get their widgets; rows several screens away give theirs up.
  void wakeNearRows();
  // The span of `m_order` whose rows reach into [from, to] of the content (placed rows).
  std::pair<qsizetype, qsizetype> rowSpan(int from, int to) const;
  // Settles the columns and places the rows where they stand; false while the content is not yet
  // placed at the viewport's width.
  bool placeRowsForWaking();
  // Begins a wake: the view's top and one screen's height, the rows placed and `m_waking` set;
  // nothing while a wake runs, the transcript is hidden or its content not yet placed.
  std::optional<std::pair<int, int>> beginWaking();
  void changeRowsAwake(const QList<const Row*>& waking, const QList<const Row*>& sleeping);
  // While idle, the sleeping rows a little further from the view wake one a turn.
  void scheduleWakeAhead();
  void wakeAhead();
  static bool setRowAwake(const Row& row, bool awake);
  static bool isRowAwake(const Row& row);
  // Only messages, replies and tool cards give their widgets up; the other rows are always awake.
  static bool canSleep(const Row& row);
  // Messages, replies and tool cards draw themselves asleep as they would awake: they are not
  // woken for being seen, only by input reaching them (while an assistive technology is active
  // they wake as they come near).
  static bool paintsAsleep(const Row& row);
  bool owner() const { return !ownsDocument || ownsDocument(); }

  AppModel& m_model;
  QString m_tabID;
  std::unique_ptr<ChatRowRegistry> m_registry;
  ChatScrollView* m_scroll = nullptr;
  // The text views the replies put to sleep gave up, for the next replies that wake.
  MarkdownProsePool* m_prosePool = nullptr;
  QWidget* m_content = nullptr;
  QVBoxLayout* m_rowsLayout = nullptr;
  QWidget* m_history = nullptr;
  QVBoxLayout* m_historyLayout = nullptr;
  QWidget* m_tail = nullptr;
  QVBoxLayout* m_tailLayout = nullptr;
  ChatPagingRow* m_paging = nullptr;
  ChatStatusRow* m_status = nullptr;
  QPointer<QWidget> m_notice;
  std::optional<QString> m_noticeChat;

  QHash<QString, Row> m_rows;
  QStringList m_order;
  qsizetype m_placedSplit = -1;
  QWidget* m_placedStatus = nullptr;
  QWidget* m_placedNotice = nullptr;

  // The context of this refresh, for the live row alone.
  std::optional<QString> m_chatID;
  QHash<QString, WendriftAI::ChatMessage> m_results;
  QSet<QString> m_running;
  ToolCallPairing m_pairing;
  // The chat, its message count and its window entry at the last refresh.
  std::optional<QString> m_seenChat;
  int m_seenTotal = 0;
  std::optional<int> m_seenEntry;

  bool m_waking = false;
  // What the last look at the rows left: the span of `m_order` within reach of the view, the rows
  // beyond it that would not sleep, and the content's height then. Any change to the rows other
  // than a scroll makes the next look take in every row.
  bool m_walkAll = true;
  std::pair<qsizetype, qsizetype> m_walkedKeep{0, 0};
  QStringList m_walkedStragglers;
  int m_walkedContentHeight = -1;
  bool m_aheadQueued = false;
  WendriftKit::ScopedTask m_ahead;
  // The rows' width when the transcript last looked (none before it was shown).
  int m_rowWidth = -1;
  bool m_queued = false;
  bool m_fullPending = false;
  // The live reply is drawn at most once a frame: a delta within a frame of the last drawing waits
  // for the frame's end, and the deltas that came meanwhile are drawn together.
  bool m_liveDirty = false;
  bool m_liveFrameWaits = false;
  std::optional<WendriftKit::Clock::Duration> m_liveDrawnAt;
  // What drawing the live reply last cost, on the kit's clock.
  WendriftKit::Clock::Duration m_liveFrameCost{};
  WendriftKit::ScopedTask m_liveFrame;
  bool m_loadingEarlier = false;
  bool m_hasEarlier = false;
  int m_revealTick = 0;
  int m_bottomToken = 0;
  bool m_atBottom = true;
  int m_refreshes = 0;
  WendriftKit::ScopedTask m_pageTask;
};

}  // namespace Wendrift
