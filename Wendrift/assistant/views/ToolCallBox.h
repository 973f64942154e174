#pragma once
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "assistant/PendingApproval.h"
#include "assistant/ToolCallPresentation.h"
#include "assistant/views/AssistantMarkdownText.h"

class QAbstractButton;
class QLabel;
class QSpacerItem;
class QVBoxLayout;

namespace Wendrift {

class AssistantMarkdownView;

// What one tool call's card shows; the card is drawn again only when this changes.
struct ToolBox {
  QString name;
  std::optional<QString> argsJSON;
  std::optional<QString> result;
  bool running = false;
  // The table approval the call waits for: its tables (sorted) and statement.
  std::optional<QStringList> pendingTables;
  QString pendingSQL;
  // Changes suggested by this call wait for the user's review.
  bool staged = false;
  bool canApplyHistorical = false;
  bool applyHistoricalDisabled = false;
  bool canStop = false;
  ToolCallPresentation::Header header;
  bool operator==(const ToolBox&) const = default;
};

// The card's status mark, the first that applies in this order.
enum class ToolCallMark { approval, staged, stopButton, spinner, denied, cancelled, error, neverFinished, finished };
ToolCallMark toolCallMark(const ToolBox& box);
// The hover text of a mark ("Cancelled by you.", …); empty for marks without one.
QString toolCallMarkHelp(ToolCallMark mark);

// A refusal: the result starts with one of the tools' denial texts.
bool toolResultIsDenied(const std::optional<QString>& result);
// Stopped by the user: the result starts "The query was cancelled", or its first line says
// "cancelled by the user". Only the first line counts, so a query whose rows hold those words is
// not taken for a cancellation.
bool toolResultIsCancelled(const std::optional<QString>& result);

// The statement as the card shows it: formatted only when the formatted text reads as the same
// statement (tokens equal, keywords in any case), else as sent, so an approval never shows other
// SQL than will run.
QString approvalShownSQL(const QString& sql);
// Whether `formatted` runs as `sent`: equal tokens, keywords and unquoted names in any case.
bool sqlReadsAsSameStatement(const QString& sent, const QString& formatted);
// `sql` as a Markdown code block tagged sql, its fence one backtick longer than the longest run of
// backticks inside (at least three), so nothing in the statement can end the block.
QString sqlCodeFence(const QString& sql);
// "The assistant wants to read “a”, “b”, which you set to Ask."
QString approvalRequestText(const QStringList& askTables);
// A text section's body: longer than 4096 UTF-8 bytes, its first 4096 characters then
// "\n…(truncated)".
QString toolDetailShownText(const QString& text);

// The card of one tool call: a header line (name, hint, review button, status mark, chevron), the
// approval block while the call waits for the user, and, expanded, the call's input and result
// (loaded on the turn after the card opens). It changes nothing itself: each button calls its
// action. Main thread only.
class ToolCallBox : public QWidget {
  Q_OBJECT
 public:
  explicit ToolCallBox(QWidget* parent = nullptr, bool awake = true);
  ~ToolCallBox() override;

  // Asleep, a collapsed card shows no widgets: it keeps its box and the height its header would
  // have, and draws its frame and its header as the header's widgets would (a card built asleep
  // builds its header when it first wakes). The pointer coming over it, a press or a menu's
  // request wakes it. A card that waits for an approval, runs, is expanded or holds the keyboard
  // focus stays awake. Awake by default.
  void setAwake(bool awake);
  bool isAwake() const { return !m_asleep; }

  // Redraws only when `box` differs from what is drawn; the view state (expanded, the loaded
  // detail) stays.
  void setBox(const ToolBox& box);
  const ToolBox& box() const { return m_box; }

  std::function<void(ApprovalDecision)> onDecision;
  std::function<void()> onReview;
  std::function<void()> onApplyHistorical;
  std::function<void()> onStop;
  // Wakes the card for input in place of `setAwake(true)` (its transcript wakes it among its rows).
  std::function<void()> onWakeForInput;

  void setExpanded(bool expanded);
  const std::optional<ToolCallPresentation::Display>& detail() const { return m_detail; }
  ToolCallMark mark() const { return toolCallMark(m_box); }
  // The header line (its click toggles the detail) and the approval block's buttons.
  QAbstractButton* headerButton() const { return m_header; }
  QAbstractButton* decisionButton(ApprovalDecision decision) const;
  QAbstractButton* stopButton() const { return m_stop; }
  QAbstractButton* reviewButton() const { return m_review; }
  QWidget* approvalBlock() const { return m_approval; }
  AssistantMarkdownView* approvalQuery() const { return m_approvalQuery; }
  // The texts the detail block shows now, top to bottom (for tests and screenshots).
  QStringList detailTexts() const;
  // How many times the card was drawn anew.
  int rebuildCount() const { return m_rebuilds; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct SleepDrawing;
  void rebuild();
  // Wakes a sleeping card for input, its widgets placed at once; false when it stays asleep.
  bool wakeForInput();
  // The sleeping card's header drawn as its widgets draw it.
  void paintSleepingHeader(QPainter& painter);
  // Whether the card may give its widgets up as it is now.
  bool maySleep() const;
  // Empties the column; `deleteNow`: the widgets are deleted at once rather than on a later turn.
  void clearColumn(bool deleteNow);
  // The column's one item asleep, as tall as the header a card of this box has.
  void placeSleeper();
  void rebuildApproval();
  void rebuildDetail();
  void loadDetail();
  void restyle();

  ToolBox m_box;
  bool m_drawn = false;
  bool m_asleep = false;
  // The column's one shown item while asleep (owned by the column).
  QSpacerItem* m_sleeper = nullptr;
  std::unique_ptr<SleepDrawing> m_sleepDrawing;
  ChatPressRelay m_press;
  bool m_expanded = false;
  std::optional<ToolCallPresentation::Display> m_detail;
  std::optional<std::optional<QString>> m_detailFor;
  bool m_loadQueued = false;
  int m_rebuilds = 0;
  QVBoxLayout* m_column = nullptr;
  QAbstractButton* m_header = nullptr;
  QAbstractButton* m_review = nullptr;
  QAbstractButton* m_stop = nullptr;
  QWidget* m_approval = nullptr;
  AssistantMarkdownView* m_approvalQuery = nullptr;
  QList<QAbstractButton*> m_decisions;
  QWidget* m_detailBlock = nullptr;
};

}  // namespace Wendrift
