#pragma once
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <WendriftKit/Task.h>

#include "assistant/PrismHighlighter.h"

class QContextMenuEvent;
class QLabel;
class QPainter;
class QMouseEvent;
class QTextDocument;

namespace Wendrift {

// What a Markdown view shows: a view is drawn again only when one of these changes.
struct AssistantMarkdownText {
  QString text;
  QString paletteID;
  double fontScale = 1;
  bool operator==(const AssistantMarkdownText&) const = default;
};

// Whether a click on `url` in rendered Markdown may open it: http, https and mailto only; file,
// javascript, data and the app's own links stay inert.
bool markdownLinkMayOpen(const QUrl& url);

// Fills `document` with the Markdown `source` (GitHub's dialect: tables, strikethrough,
// autolinks, task lists) through a cursor: nothing is read as HTML and nothing is loaded. Raw HTML
// shows as its literal text, an image as its alternative text and address, a link keeps its
// address as the anchor (opened only by a click the view allows). Math stays as its source.
void renderMarkdown(QTextDocument& document, const QString& source, double fontScale);

// The colour slot for a Prism token class.
QColor prismTokenColor(const QString& tokenClass);

// A code block frame's corners, drawn once in the theme's colours of the time.
struct CodeFrameTile {
  QImage image;
  QColor fill;
  QColor border;
};
// A code block's rounded frame in a box of `size` at the painter's origin.
void paintCodeBlockFrame(QPainter& painter, QSize size, qreal pixelRatio, CodeFrameTile& tile);
// `code` as a code block shows it, coloured by the highlighter's runs where they still spell it.
void fillCodeDocument(QTextDocument& document, const QString& code, const std::optional<QList<PrismRun>>& runs);
// Has each block of `document` keep its shaped text between layout and drawings (Qt's text
// layouts drop it after each by default, so every drawing shapes the text anew). It costs memory
// in proportion to the text: for settled documents drawn again and again. A later layout shapes
// afresh, so a change of text or font never draws stale glyphs.
void keepShapedText(QTextDocument& document);

// A fenced code block: the language and a copy button over the code, coloured by the
// highlighter's runs where they still spell the current text. Main thread only.
class WendCodeBlock : public QWidget {
  Q_OBJECT
 public:
  WendCodeBlock(QString code, std::optional<QString> language, QWidget* parent = nullptr);

  void setCode(const QString& code);
  const QString& code() const { return m_code; }
  void copyCode();
  bool isCopied() const { return m_copied; }
  // The runs drawn now (none before the first answer).
  const std::optional<QList<PrismRun>>& runs() const { return m_runs; }
  QTextBrowser* codeView() const { return m_view; }
  // Colours the code by runs already known (a drawing of it before it was built had them).
  void setRuns(QList<PrismRun> runs);
  QString languageLabel() const;
  const std::optional<QString>& language() const { return m_language; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void highlight();
  void redraw();
  void restyle();

  QString m_code;
  std::optional<QString> m_language;
  std::optional<QList<PrismRun>> m_runs;
  bool m_copied = false;
  bool m_copiedResetPending = false;
  QLabel* m_label = nullptr;
  QWidget* m_copy = nullptr;
  QWidget* m_rule = nullptr;
  QTextBrowser* m_view = nullptr;
  WendriftKit::ScopedTask m_highlight;
  WendriftKit::ScopedTask m_copiedReset;
  CodeFrameTile m_frameTile;
};

// Carries a press that reached a row drawn without its widgets, and the drag that follows it, to
// the widget its waking built under the pointer: the row holds the mouse grab from the press on,
// so the text view beneath selects as though it had been pressed itself. Main thread only.
class ChatPressRelay {
 public:
  // `event` sent to the deepest widget of `owner`'s now under it; false when none is there.
  bool press(QWidget& owner, QMouseEvent* event);
  // A move, release or double click of the carried press sent on; false when none is carried.
  bool relay(QWidget& owner, QMouseEvent* event);
  // A context menu's request sent to the widget under it; false when none is there.
  static bool contextMenu(QWidget& owner, QContextMenuEvent* event);

 private:
  QPointer<QWidget> m_target;
};

// Text views that sleeping Markdown views gave up, kept hidden for the next view that wakes:
// building and deleting a text view costs several times what filling one again costs, and a page
// of scrolling wakes a few replies while others fall asleep. It owns what it keeps. Main thread
// only.
class MarkdownProsePool : public QWidget {
  Q_OBJECT
 public:
  explicit MarkdownProsePool(QWidget* parent = nullptr);
  // A kept view, empty, made a child of `parent` (hidden); null when none is kept.
  QTextBrowser* take(QWidget* parent);
  // Keeps the view, emptied of all it showed; false when the pool is full (the view stays the
  // caller's).
  bool give(QTextBrowser* view);
  int size() const { return int(m_kept.size()); }

 private:
  QList<QTextBrowser*> m_kept;
};

// Markdown as the assistant writes it: prose segments and code blocks in one column, as tall as
// its content at its width. Links open through `openURL` (the desktop's handler by default) on a
// click, for the schemes `markdownLinkMayOpen` allows. Main thread only.
class AssistantMarkdownView : public QWidget {
  Q_OBJECT
 public:
  explicit AssistantMarkdownView(QWidget* parent = nullptr);
  ~AssistantMarkdownView() override;

  // Draws `text` unless it equals what is drawn.
  void setContent(const AssistantMarkdownText& text);
  const AssistantMarkdownText& content() const { return m_content; }
  std::function<void(const QUrl&)> openURL;

  QList<QTextBrowser*> proseViews() const { return m_prose; }
  QList<WendCodeBlock*> codeBlocks() const { return m_blocks; }
  // The number of times the content was drawn anew.
  int rebuildCount() const { return m_rebuilds; }

  // Awake (the default), the view holds its text views and code blocks. Asleep, it holds none: it
  // keeps its content and is as tall as its widgets would be, measured from documents laid out off
  // screen, so a long transcript builds widgets only for the rows that can be seen.
  void setAwake(bool awake);
  bool isAwake() const { return m_awake; }
  // Whether going to sleep would drop something of the user's: a selection.
  bool isHeld() const;
  // The width the view's column gives it. Asleep, the view is as tall as it would be at that
  // width whatever width a layout asks about on its way (measuring costs a layout of the text),
  // and has no height before one is set.
  void setExpectedWidth(int width);
  // Where the view's text views go when it falls asleep and come from when it wakes (none: they
  // are built and deleted).
  void setProsePool(MarkdownProsePool* pool) { m_pool = pool; }
  // Whether, asleep, the view draws itself as its widgets would: once it has a width. It needs its
  // widgets only for input, and wakes when the pointer comes over it, presses it or asks for its
  // menu.
  bool paintsAsleep() const { return m_expectedWidth >= 0; }
  // Whether every code block shown, drawn by its widget or by the sleeping view, is coloured.
  bool isColoured() const;
  // For a view far from what shows: the documents it draws asleep are kept while the far ones of
  // every view together fit a budget of memory, the longest far forgotten first (made again when
  // next painted), so a reply scrolled past and back is drawn without laying it out again.
  void releasePainting();
  // Whether it holds documents to draw asleep.
  bool holdsPainting() const { return !m_painted.empty(); }
  // The budget of the documents kept for views far from what shows, in bytes reckoned from their
  // number and length; returns the one it replaces. For tests.
  static std::size_t setFarPaintingBudget(std::size_t bytes);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Wakes for input: true when the view is awake afterwards.
  bool wakeForInput();
  class Sleeper;
  void rebuild();
  // `deleteNow`: the widgets are deleted at once rather than on a later turn.
  void clearWidgets(bool deleteNow = false);
  int sleepingHeight() const;
  // Draws the text from `m_tailStart` on after the frozen widgets, then freezes all but its last
  // block.
  void renderTail();
  // Its steps.
  WendCodeBlock* dropTail();
  std::optional<QTextCursor> cutContinued();
  WendCodeBlock* placeCodeBlock(const QString& code, const std::optional<QString>& language, WendCodeBlock*& reusable);
  QTextBrowser* placeProse();
  void boxFinalViews(int boxed);
  void relistViews();

  AssistantMarkdownText m_content;
  bool m_drawn = false;
  QLayout* m_column = nullptr;
  QList<QTextBrowser*> m_prose;
  QList<WendCodeBlock*> m_blocks;
  int m_rebuilds = 0;
  // The column's widgets in order; the first `m_frozenCount` stay as drawn while the text grows.
  QList<QWidget*> m_widgets;
  int m_frozenCount = 0;
  // The first `m_boxedCount` of them stand in boxes of a few each, in order.
  QList<QWidget*> m_boxes;
  int m_boxedCount = 0;
  // Where the text not yet final begins, and, when it goes on in the last frozen prose view, that
  // view and the position in its document where it begins.
  int m_tailStart = 0;
  QTextBrowser* m_continued = nullptr;
  int m_continuedAt = 0;
  bool m_awake = true;
  // The column's one item while asleep (owned by the column).
  Sleeper* m_sleeper = nullptr;
  int m_expectedWidth = -1;
  // The heights measured asleep, by expected width.
  mutable QHash<int, int> m_sleptHeights;
  // What the view draws asleep, made when first painted: its prose and its code blocks in order.
  struct Painted;
  std::vector<std::unique_ptr<Painted>> m_painted;
  int m_paintedGeneration = 0;
  void makePainted();
  // Forgets what it draws asleep, and that it was kept far from what shows.
  void clearPainting();
  struct FarPaintings;
  // The runs the code blocks drawn asleep were coloured by, for the blocks built as it wakes.
  QHash<QString, QList<PrismRun>> m_keptRuns;
  ChatPressRelay m_press;
  QPointer<MarkdownProsePool> m_pool;
};

}  // namespace Wendrift
