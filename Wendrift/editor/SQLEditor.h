#pragma once
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTextBlock>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Debouncer.h>
#include <WendriftKit/Task.h>
#include <WendriftSQL/SQLCompletionResult.h>

#include "editor/NotebookCellEditorText.h"
#include "editor/find/EditorFindClient.h"

class QPainter;

namespace WendriftKit {
class UndoManager;
}

namespace Wendrift {

class CompletionPanelController;
class LongLineMeasure;
class EditorFindController;
class LineNumberRuler;
class NotebookOuterScrollView;
class SQLSyntaxColorizer;

// The SQL text editor of query tabs, notebook cells, parameter option queries and connection
// setup SQL: line numbers with a run button per statement, colouring, limits, keys, completion
// and find. Lines never wrap.
//
// Text: `text()` is the binding's value, the raw text with block separators as line feeds (the
// widget's own toPlainText() would turn U+00A0 into a space and U+2028 into a line feed). Text
// coming in (typing, paste, `setText`) has CR LF, CR, U+2029, U+FDD0 and U+FDD1 turned into line
// feeds first, since the document makes a block of each. `textEdited` follows every accepted
// edit; colouring never counts as one.
//
// Limits guard what the user types, pastes or accepts: a change that grows neither the line
// count nor the length is always allowed, so a text over a limit can be edited down; an outside
// replacement (`setText`) is applied whole.
//
// Undo: with a shared UndoManager (the tab's history) the document keeps no undo of its own and
// each accepted edit registers its inverse there, typing at one place coalescing into one step;
// outside replacements register nothing. Otherwise the document's own undo serves.
//
// Threads: main thread only.
class SQLEditor : public QPlainTextEdit, public EditorFindClient, public NotebookCellEditorText {
  Q_OBJECT
 public:
  using CompletionReply = std::function<void(std::optional<WendriftSQL::SQLCompletionResult>)>;
  // Called with the whole text, the caret (UTF-16) and the reply, which must run on the main thread.
  using CompletionProvider = std::function<void(const QString& text, qsizetype caret, CompletionReply reply)>;

  // What is fixed when the editor is made.
  struct Options {
    double topInset = 8;
    bool showsLineNumbers = false;
    bool embedded = false;
    bool alwaysVisibleScroller = false;
    int maxLines = 9999;
    int maxLength = 1'000'000;
    bool truncatesAtLimit = false;
    // Statement start lines for the ruler's run buttons (the caller runs single statements).
    bool statementLines = false;
    CompletionProvider completionsProvider;
    std::function<void(const QString&)> onLimitExceeded;
    std::function<void(double)> onHeightChange;
    // Debounces (completion, start lines) run on this clock; it must outlive the editor.
    WendriftKit::Clock* clock = nullptr;
  };

  struct VisibleLine {
    int number = 0;  // 1-based
    qreal top = 0;   // in viewport coordinates
    qreal height = 0;
  };

  // The outcome of the limit rule for one change.
  struct EditCheck {
    bool allowed = true;
    QString message;           // the limit message when refused
    std::optional<QString> fit;  // with truncation: the part of the replacement to insert instead
  };
  struct Limits {
    int maxLines = 9999;
    int maxLength = 1'000'000;
    bool truncatesAtLimit = false;
  };

  explicit SQLEditor(Options options, QWidget* parent = nullptr);
  ~SQLEditor() override;

  // ---- The binding ----
  const QString& text() const { return m_text; }
  // An outside value of the binding. Ignored while the editor has focus unless the external-edit
  // tick changed since the last call (text the user types is never overwritten by a lagging
  // binding); otherwise the differing part is replaced, with no undo step and no limit check.
  void setText(const QString& text);
  void setExternalEditTick(int tick);

  // ---- Values refreshed by the caller (each compares first) ----
  void setOnRun(std::function<void()> onRun) { m_onRun = std::move(onRun); }
  void setOnAddCellBelow(std::function<void()> onAdd) { m_onAddCellBelow = std::move(onAdd); }
  void setOnRunStatement(std::function<void(int)> onRunStatement);
  void setOnStopStatement(std::function<void()> onStopStatement);
  void setRunState(std::optional<int> runningStatementIndex, bool isRunning);
  void setFind(EditorFindController* find);
  void setFindCellID(std::optional<QString> cellID) { m_findCellID = std::move(cellID); }
  // The tab's history; the caller keeps it alive while it is set (the editor takes its actions out
  // when it goes or is given another).
  void setSharedUndoManager(WendriftKit::UndoManager* manager);

  // ---- Commands ----
  void toggleLineComments();
  // Replaces [start, start + length) by `replacement` as an edit of the user's (limits, undo).
  bool replaceRange(qsizetype start, qsizetype length, const QString& replacement);
  void acceptCompletion(const WendriftSQL::SQLCompletionItem& item);
  void requestCompletion();
  void cancelCompletion();
  CompletionPanelController& completions() const { return *m_completions; }

  // ---- State for the ruler, the colouring and tests ----
  LineNumberRuler* ruler() const { return m_ruler; }
  SQLSyntaxColorizer& colorizer() const { return *m_colorizer; }
  QList<VisibleLine> visibleLines() const;
  int lastVisibleBlockNumber() const;
  // The last visible block's number or a later one, never an earlier one, from the line height
  // alone: nothing is laid out for it, so it may be asked while the document changes.
  int visibleBlockBound() const;
  int viewportTop() const;
  qsizetype cachedLineCount() const { return m_cachedLineCount; }
  const std::vector<std::int64_t>& statementLines() const;
  // Start lines now (the initial load and outside replacements do this at once).
  void applyStatementLines(std::vector<std::int64_t> lines);
  QList<TextRange> findHighlightRanges() const { return m_findRanges; }
  const Options& options() const { return m_options; }
  // The caret's place before `position` in viewport coordinates (a measured long line's too).
  QRect positionRect(qsizetype position) const;
  // The caret place nearest to a point of the viewport.
  qsizetype positionAtPoint(const QPoint& point) const;
  // Brings the caret into view, a measured long line's caret too.
  void revealCaret();
  // The caret's line in viewport coordinates, across the viewport's width.
  QRect caretLineRect() const;
  // Embedded editors: scrolls the notebook around them so that the caret's line, with two lines
  // above and below, is in view (on the next turn, without hiding the completion list).
  void revealCaretInNotebook();

  // ---- Find client ----
  QString findText() const override { return m_text; }
  double findSortKey() const override;
  void applyFindHighlights(const QList<TextRange>& ranges, std::optional<TextRange> current) override;
  void clearFindHighlights() override;
  std::optional<QString> revealCellID() const override { return m_findCellID; }

  // ---- Text rules (pure) ----
  struct Difference {
    qsizetype location = 0;
    qsizetype length = 0;
    QString replacement;
    bool operator==(const Difference&) const = default;
  };
  static Difference textDifference(QStringView from, QStringView to);
  static qsizetype lineBreakCount(QStringView text, qsizetype location, qsizetype length);
  static qsizetype lineCount(QStringView text, qsizetype upTo);
  // CR LF, CR, U+2029, U+FDD0 and U+FDD1 as line feeds.
  static QString normalizedText(QString text);
  // The lines of `block` commented with "-- " after their indentation, or uncommented when every
  // non-blank line already is.
  static QString toggledLineComments(const QString& block);
  // The limit rule for replacing `replacedLength` units holding `replacedLineFeeds` line feeds by
  // `replacement`, in a text of `length` units and `lineCount` lines.
  static EditCheck checkEdit(const Limits& limits, qsizetype length, qsizetype lineCount, qsizetype replacedLength,
                             qsizetype replacedLineFeeds, const QString& replacement);
  // The user-facing limit texts ("Line limit reached — …").
  static QString lineLimitMessage(int maxLines);
  static QString sizeLimitMessage(int maxLength);

 Q_SIGNALS:
  void textEdited(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 private:
  struct UndoStep;
  // The part [from, until) of a long line's text that a paint shows, and the line's place.
  struct LongLinePart {
    QTextBlock block;
    QRectF rect;
    int from = 0;
    int until = 0;
    const LongLineMeasure* measure = nullptr;  // a measured line's, which has no whole layout
  };
  QList<LongLinePart> longLineParts(const QRect& clip, const QAbstractTextDocumentLayout::PaintContext& context) const;
  void paintLongLinePart(QPainter& painter, const LongLinePart& part,
                         const QAbstractTextDocumentLayout::PaintContext& context);

  bool handleMeasuredKey(QKeyEvent* event);
  // Up to 256 units of `position`'s line on each side of it, with where they start.
  std::pair<qsizetype, QString> lineStretch(qsizetype position) const;
  void moveCaretTo(qsizetype position, bool keepAnchor);
  void editMeasuredLine(qsizetype from, qsizetype until, const QString& text);
  void keepingScroll(const std::function<void()>& change);

  bool allowsEdit(qsizetype start, qsizetype length, const QString& replacement);
  void insertChecked(const QString& replacement);
  void onContentsChange(int position, int charsRemoved, int charsAdded);
  void afterUserEdit();
  // The caret moved: typing's undo step ends, completion is cancelled, the notebook follows.
  void caretMoved();
  void registerUndoStep(qsizetype position, const QString& removed, const QString& inserted);
  void applyUndoStep(const std::shared_ptr<UndoStep>& step);
  void replaceQuietly(qsizetype start, qsizetype length, const QString& replacement);
  void maybeTriggerCompletion();
  void scheduleStatementLines();
  static WendriftKit::Task<void> statementLinesJob(QPointer<SQLEditor> editor, WendriftKit::Clock* clock);
  void reportHeightIfNeeded();
  void applyTheme();
  void updateMargins();
  void refreshExtraSelections();
  QRect caretAnchor(qsizetype position) const;
  WendriftKit::Clock& clock() const;

  Options m_options;
  QString m_text;
  SQLSyntaxColorizer* m_colorizer = nullptr;
  LineNumberRuler* m_ruler = nullptr;
  CompletionPanelController* m_completions = nullptr;
  std::function<void()> m_onRun;
  std::function<void()> m_onAddCellBelow;
  QPointer<EditorFindController> m_find;
  std::optional<QString> m_findCellID;
  QList<TextRange> m_findRanges;
  std::optional<TextRange> m_findCurrent;
  WendriftKit::UndoManager* m_sharedUndo = nullptr;
  // The step typing extends; a caret move, an undo or an outside replacement ends it.
  std::shared_ptr<UndoStep> m_openStep;
  qsizetype m_cachedLineCount = 1;
  int m_externalEditTick = 0;
  bool m_externalEditPending = false;
  QString m_appliedThemeID;
  double m_lastReportedHeight = 0;
  bool m_outsideEdit = false;   // an outside replacement is being applied
  bool m_applyingUndo = false;  // a step of the shared history is being applied
  const QString* m_outsideText = nullptr;  // the whole new text while an outside replacement applies
  bool m_isTruncating = false;
  bool m_textJustChanged = false;
  bool m_suppressAutoOnce = false;
  bool m_measuredDrag = false;  // a drag that began with a press the editor placed itself
  bool m_suppressOuterScrollDismiss = false;
  QPointer<NotebookOuterScrollView> m_outer;
  std::uint64_t m_completionRequestSeq = 0;
  std::unique_ptr<WendriftKit::Debouncer> m_completionDebounce;
  WendriftKit::ScopedTask m_statementLinesTask;
  // Start lines are counted once the clock reaches this, for the text of the last edit.
  WendriftKit::Clock::Duration m_statementLinesDue{};
  std::uint64_t m_statementLinesEdit = 0;
};

}  // namespace Wendrift
