#include "editor/SQLEditor.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include <WendriftKit/Executor.h>
#include <WendriftKit/UndoManager.h>
#include <WendriftSQL/SQLAutoTrigger.h>
#include <WendriftSQL/SQLStatements.h>

#include "editor/CompletionPanelController.h"
#include "editor/find/EditorFindController.h"
#include "editor/InputMethodCommit.h"
#include "editor/LineNumberRuler.h"
#include "editor/LongLineMeasure.h"
#include "editor/NotebookOuterScrollView.h"
#include "editor/SQLSyntaxColorizer.h"
#include <WendriftKit/SQLText.h>
#include "ui/KeyBindings.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

constexpr char16_t kBlockSeparator = 0x2029;

// The plain-text layout reads a change of (from, removed, added) as reaching from + removed +
// added, so a change that stays inside one line but has removed units (a letter typed while
// the colours of its line are set, which the document reports as the whole line removed and
// added again) is taken to reach the next lines, and the whole view is laid out and repainted
// on every keystroke. What the document holds after the change is [from, from + added): when
// that lies inside one line and no line came or went, the change is handed on as that range
// alone, so the one line is laid out again and repainted, as for an edit without colours.
// New colours of a line that is not laid out (never shown, or cleared by an edit) need nothing
// of the layout: the line is laid out with them when it is first needed. Passed on, they would
// lay it out at once, and the view would read its place by laying out the lines above it.
class EditorDocumentLayout final : public QPlainTextDocumentLayout {
 public:
  explicit EditorDocumentLayout(QTextDocument* document)
      : QPlainTextDocumentLayout(document), m_blockCount(document->blockCount()) {}

  const SQLSyntaxColorizer* colorizer = nullptr;
  // Blocks the editor paints itself during one paint, with their places: the view passes over
  // them as hidden blocks, and takes this height for them.
  QList<std::pair<int, QRectF>> paintedApart;
  // The editor's text, which measured lines are read from.
  const QString* text = nullptr;

  // A long line that draws piece by piece is measured and never laid out whole: laying out a line
  // of a million units took most of what a key in it cost, on every key. Its height and width
  // come from the measure, and the editor draws it, places its caret and finds clicks on it.
  const LongLineMeasure* measureOf(const QTextBlock& block) const {
    if (!block.isValid() || !text || block.length() - 1 <= SQLSyntaxColorizer::kLongBlock) return nullptr;
    const int length = block.length() - 1;
    for (auto it = m_measured.begin(); it != m_measured.end(); ++it) {
      if (it->block != block) continue;
      if (it->length == length) return it->measure.get();
      m_measured.erase(it);
      break;
    }
    auto measure = newMeasure();
    if (block.position() + length > text->size() || !measure->measure(lineOf(block))) measure.reset();
    m_measured.push_back({block, length, std::move(measure)});
    const LongLineMeasure* made = m_measured.back().measure.get();
    if (made) const_cast<EditorDocumentLayout*>(this)->announceWidth();
    return made;
  }
  bool measuresAny() const {
    return std::any_of(m_measured.begin(), m_measured.end(), [](const Measured& entry) { return entry.measure != nullptr; });
  }
  QStringView lineOf(const QTextBlock& block) const {
    return QStringView(*text).mid(block.position(), block.length() - 1);
  }
  // The editor's reading of an edit, [from, from + removed) of the old text replaced by `added`
  // units (the document may report a wider range), `inOneLine` when what it removed held no line
  // feed: a line's measure is brought up to date, or dropped to be taken again. A line cut by the
  // line feeds it took keeps its pieces on each side of the cut: Enter far out in a long line
  // measures the units around the caret, not both halves again.
  void noteLineEdit(int from, int removed, int added, bool inOneLine) {
    QTextDocument* doc = document();
    const QTextBlock head = doc->findBlock(from);
    QTextBlock tail = doc->findBlock(from + added);
    if (!tail.isValid()) tail = doc->lastBlock();
    if (!head.isValid()) return;
    const int firstNumber = head.blockNumber();
    const int lastNumber = tail.blockNumber();
    std::erase_if(m_measured, [](const Measured& entry) { return !entry.block.isValid(); });
    auto touched = [&](const Measured& entry) {
      const int number = entry.block.blockNumber();
      return number >= firstNumber && number <= lastNumber;
    };
    const auto it = std::find_if(m_measured.begin(), m_measured.end(), touched);
    if (it == m_measured.end()) return;
    if (head == tail && inOneLine) {
      if (!it->measure || head.length() - 1 <= SQLSyntaxColorizer::kLongBlock ||
          !it->measure->update(lineOf(head), from - head.position(), removed, added)) {
        m_measured.erase(it);
      } else {
        it->length = head.length() - 1;
      }
      return;
    }
    Measured old = std::move(*it);
    m_measured.erase(it);
    std::erase_if(m_measured, touched);
    if (!inOneLine || !old.measure || old.measure->length() != old.length) return;
    const int cut = from - head.position();
    const int rest = from + added - tail.position();
    if (cut < 0 || cut + removed > old.length || tail.length() - 1 - rest != old.length - cut - removed) return;
    auto keep = [&](const QTextBlock& block, int keptFrom, int keptUntil, int at) {
      if (block.length() - 1 <= SQLSyntaxColorizer::kLongBlock) return;
      auto measure = newMeasure();
      if (!measure->measureReusing(*old.measure, lineOf(block), keptFrom, keptUntil, at)) measure.reset();
      m_measured.push_back({block, block.length() - 1, std::move(measure)});
    };
    keep(head, 0, cut, 0);
    keep(tail, cut + removed, old.length, rest);
    announceWidth();
  }
  // The view sets its scroll range from the document's size only when told of a change, and
  // follows its caret at once: a line's measured width is told as soon as it is known, so that
  // the caret at the end of a line just pasted or typed is brought into the range it now has.
  void announceWidth() {
    const qreal width = documentSize().width();
    if (width == m_announcedWidth) return;
    m_announcedWidth = width;
    Q_EMIT documentSizeChanged(documentSize());
  }

  QRectF blockBoundingRect(const QTextBlock& block) const override {
    if (!paintedApart.isEmpty()) {
      const int number = block.blockNumber();
      for (const auto& [apart, rect] : paintedApart)
        if (apart == number) return rect;
    }
    if (const LongLineMeasure* measure = measureOf(block)) {
      if (!block.isVisible()) return {};
      const qreal margin = document()->documentMargin();
      QRectF rect(0, 0, measure->width() + 2 * margin, measure->height());
      if (!block.next().isValid()) rect.adjust(0, 0, 0, margin);
      return rect;
    }
    return QPlainTextDocumentLayout::blockBoundingRect(block);
  }

  QSizeF documentSize() const override {
    QSizeF size = QPlainTextDocumentLayout::documentSize();
    const qreal margin = document()->documentMargin();
    for (const Measured& entry : m_measured)
      if (entry.measure) size.setWidth(std::max(size.width(), entry.measure->width() + 2 * margin));
    return size;
  }

 protected:
  void documentChanged(int from, int charsRemoved, int charsAdded) override {
    QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(from);
    const QTextBlock last = doc->findBlock(from + std::max(charsAdded, 1) - 1);
    if (doc->blockCount() == m_blockCount && first.isValid() && first == last) {
      // A long line is measured, or its measure brought up to date by the editor's reading of the
      // edit, and never laid out whole: only its row is painted again.
      if (measureOf(first)) {
        announceWidth();
        Q_EMIT updateBlock(first);
        return;
      }
    } else {
      // The editor took the measures of the lines in the change; those of lines that went are
      // dropped.
      std::erase_if(m_measured, [](const Measured& entry) { return !entry.block.isValid(); });
    }
    if (colorizer && colorizer->isColouring() && charsRemoved == charsAdded && doc->blockCount() == m_blockCount) {
      const QTextBlock block = doc->findBlock(from);
      if (block.isValid() && from + charsAdded <= block.position() + block.length() &&
          block.layout()->lineCount() == 0)
        return;
    }
    const int blocks = doc->blockCount();
    const bool sameCount = std::exchange(m_blockCount, blocks) == blocks;
    if (sameCount && charsRemoved > 0 && from >= 0) {
      const QTextBlock first = doc->findBlock(from);
      const QTextBlock last = doc->findBlock(from + std::max(charsAdded, 1) - 1);
      if (first.isValid() && first == last) {
        QPlainTextDocumentLayout::documentChanged(from, 0, std::max(charsAdded, 1));
        return;
      }
    }
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
  }

 private:
  std::unique_ptr<LongLineMeasure> newMeasure() const {
    return std::make_unique<LongLineMeasure>(document()->defaultFont(), document()->defaultTextOption(), paintDevice());
  }
  struct Measured {
    QTextBlock block;
    int length = 0;  // the line's length when measured
    std::unique_ptr<LongLineMeasure> measure;  // none for a long line that does not draw apart
  };
  mutable std::vector<Measured> m_measured;
  qreal m_announcedWidth = -1;
  int m_blockCount;
};

EditorDocumentLayout* layoutOf(QTextDocument* document) {
  return static_cast<EditorDocumentLayout*>(document->documentLayout());
}

// The document's text of [position, position + length), block separators as line feeds.
QString documentSlice(QTextDocument* document, qsizetype position, qsizetype length) {
  if (length <= 0) return {};
  QTextCursor cursor(document);
  cursor.setPosition(static_cast<int>(position));
  cursor.setPosition(static_cast<int>(position + length), QTextCursor::KeepAnchor);
  QString text = cursor.selectedText();
  text.replace(QChar(kBlockSeparator), QChar(u'\n'));
  return text;
}

QString wholeDocumentText(QTextDocument* document) {
  QString text;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    if (block != document->begin()) text += u'\n';
    text += block.text();
  }
  return text;
}

// The toolkit's start lines without its cache: each text an editor asks about is new, and the
// cache would keep a copy of every one as its key.
std::vector<std::int64_t> statementStartLines(const QString& text) {
  std::vector<std::int64_t> lines;
  for (const WendriftSQL::SQLStatements::Span& span : WendriftSQL::SQLStatements::scan(WendriftKit::sqlView(text)))
    lines.push_back(span.startLine);
  return lines;
}

// The lengths of the common start and (in what is left) the common end of two texts.
std::pair<qsizetype, qsizetype> commonEnds(QStringView from, QStringView to) {
  const qsizetype shorter = std::min(from.size(), to.size());
  qsizetype prefix = 0;
  while (prefix < shorter && from[prefix] == to[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < shorter - prefix && from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix]) ++suffix;
  return {prefix, suffix};
}

constexpr std::chrono::milliseconds kStatementLinesDelay{150};

// Units a long line's drawn part reaches past the shown width on each side, for glyphs cut by
// the edge.
constexpr int kLongLinePartMargin = 8;

}  // namespace

// One wait per quiet spell: a keystroke only moves its end (`m_statementLinesDue`), and a wait
// that wakes before the end sleeps on to it, so typing never cancels and sets a timer again.
WendriftKit::Task<void> SQLEditor::statementLinesJob(QPointer<SQLEditor> editor, WendriftKit::Clock* clock) {
  while (true) {
    while (true) {
      if (!editor) co_return;
      const WendriftKit::Clock::Duration due = editor->m_statementLinesDue;
      if (clock->now() >= due) break;
      co_await WendriftKit::sleepUntil(*clock, due);
    }
    const std::uint64_t edit = editor->m_statementLinesEdit;
    // A named job, not a temporary: temporaries with captures inside a co_await are not safe with
    // this compiler.
    auto job = [text = editor->text()] { return statementStartLines(text); };
    std::vector<std::int64_t> lines = co_await WendriftKit::ThreadPoolExecutor::shared().run(job);
    if (!editor) co_return;
    // Typed on meanwhile: these lines are of an old text; wait for the new end.
    if (editor->m_statementLinesEdit != edit) continue;
    editor->applyStatementLines(std::move(lines));
    co_return;
  }
}

struct SQLEditor::UndoStep {
  qsizetype position = 0;
  QString removed;
  QString inserted;
};

// ---- Text rules ----

SQLEditor::Difference SQLEditor::textDifference(QStringView from, QStringView to) {
  const auto [prefix, suffix] = commonEnds(from, to);
  return {prefix, from.size() - prefix - suffix, to.mid(prefix, to.size() - prefix - suffix).toString()};
}

qsizetype SQLEditor::lineBreakCount(QStringView text, qsizetype location, qsizetype length) {
  if (length <= 0 || location < 0 || location >= text.size()) return 0;
  return text.mid(location, std::min(length, text.size() - location)).count(u'\n');
}

qsizetype SQLEditor::lineCount(QStringView text, qsizetype upTo) {
  return lineBreakCount(text, 0, std::min(upTo, text.size())) + 1;
}

QString SQLEditor::normalizedText(QString text) {
  // Read before writing: most texts hold none of these, and writing would copy a shared text.
  const auto* units = reinterpret_cast<const char16_t*>(text.constData());
  bool found = false;
  for (qsizetype k = 0, size = text.size(); k < size; ++k) {
    const char16_t u = units[k];
    found |= (u == u'\r') | (u == kBlockSeparator) | ((u & 0xFFFE) == 0xFDD0);
  }
  if (!found) return text;
  if (text.contains(u'\r')) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
  }
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u == kBlockSeparator || u == 0xFDD0 || u == 0xFDD1) c = u'\n';
  }
  return text;
}

QString SQLEditor::toggledLineComments(const QString& block) {
  QStringList lines = block.split(u'\n');
  const bool finalFeed = block.endsWith(u'\n');
  if (finalFeed) lines.removeLast();
  auto indentOf = [](const QString& line) {
    qsizetype k = 0;
    while (k < line.size() && (line[k] == u' ' || line[k] == u'\t')) ++k;
    return k;
  };
  auto isBlank = [](const QString& line) { return line.trimmed().isEmpty(); };
  bool anyNonBlank = false;
  bool allCommented = true;
  for (const QString& line : lines) {
    if (isBlank(line)) continue;
    anyNonBlank = true;
    if (!QStringView(line).mid(indentOf(line)).startsWith(u"--")) allCommented = false;
  }
  const bool commented = anyNonBlank && allCommented;
  for (QString& line : lines) {
    if (isBlank(line)) continue;
    const qsizetype indent = indentOf(line);
    const QStringView rest = QStringView(line).mid(indent);
    if (commented) {
      line = line.left(indent) + rest.mid(rest.startsWith(u"-- ") ? 3 : 2).toString();
    } else {
      line = line.left(indent) + QStringLiteral("-- ") + rest.toString();
    }
  }
  QString joined = lines.join(u'\n');
  if (finalFeed) joined += u'\n';
  return joined;
}

QString SQLEditor::lineLimitMessage(int maxLines) {
  return QStringLiteral("Line limit reached — an editor can have at most %1 lines.").arg(QLocale().toString(maxLines));
}

QString SQLEditor::sizeLimitMessage(int maxLength) {
  return QStringLiteral("Size limit reached — an editor can have at most %1 characters.")
      .arg(QLocale().toString(maxLength));
}

SQLEditor::EditCheck SQLEditor::checkEdit(const Limits& limits, qsizetype length, qsizetype lines,
                                          qsizetype replacedLength, qsizetype replacedLineFeeds,
                                          const QString& replacement) {
  const qsizetype feeds = replacement.count(u'\n');
  const qsizetype projectedLines = lines + feeds - replacedLineFeeds;
  const qsizetype projectedLength = length - replacedLength + replacement.size();
  EditCheck check;
  if (projectedLines > limits.maxLines && projectedLines > lines) {
    check.allowed = false;
    check.message = lineLimitMessage(limits.maxLines);
  } else if (projectedLength > limits.maxLength && projectedLength > length) {
    check.allowed = false;
    check.message = sizeLimitMessage(limits.maxLength);
  } else {
    return check;
  }
  const qsizetype room = limits.maxLength - (length - replacedLength);
  if (!limits.truncatesAtLimit || replacement.size() < 2 || projectedLength <= limits.maxLength || room <= 0)
    return check;
  qsizetype cut = std::min(room, replacement.size());
  // Never half a surrogate pair.
  if (cut < replacement.size() && replacement[cut - 1].isHighSurrogate() && replacement[cut].isLowSurrogate()) --cut;
  // Nor past the line limit: the fitting part keeps the lines the limit allows.
  const qsizetype allowedFeeds = std::max<qsizetype>(0, limits.maxLines - (lines - replacedLineFeeds));
  qsizetype seen = 0;
  for (qsizetype k = 0; k < cut; ++k) {
    if (replacement[k] == u'\n' && ++seen > allowedFeeds && lines - replacedLineFeeds + seen > lines) {
      cut = k;
      break;
    }
  }
  if (cut > 0) check.fit = replacement.left(cut);
  return check;
}

// ---- The widget ----

SQLEditor::SQLEditor(Options options, QWidget* parent) : QPlainTextEdit(parent), m_options(std::move(options)) {
  auto* text = new QTextDocument(this);
  auto* layout = new EditorDocumentLayout(text);
  text->setDocumentLayout(layout);
  setDocument(text);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFrameShape(QFrame::NoFrame);
  setTabChangesFocus(false);
  setWordWrapMode(QTextOption::NoWrap);
  document()->setDocumentMargin(6);
  setFont(ThemeHolder::shared().monoNSFont(13));
  if (m_options.embedded) setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_colorizer = new SQLSyntaxColorizer(this, [this] {
    const QTextBlock first = firstVisibleBlock();
    return first.isValid() ? std::pair{first.blockNumber(), visibleBlockBound()} : std::pair{-1, -1};
  });
  layout->colorizer = m_colorizer;
  layout->text = &m_text;
  m_colorizer->text = &m_text;
  m_completions = new CompletionPanelController(this);
  m_completions->onPick = [self = QPointer<SQLEditor>(this)](const WendriftSQL::SQLCompletionItem& item) {
    if (self) self->acceptCompletion(item);
  };
  m_completionDebounce = std::make_unique<WendriftKit::Debouncer>(clock(), std::chrono::milliseconds(500));
  if (m_options.showsLineNumbers) {
    m_ruler = new LineNumberRuler(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
      m_ruler->update();
      m_completions->hide();
      m_colorizer->colorVisible();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { m_completions->hide(); });
  }
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    if (m_ruler) {
      // A keystroke repaints its line: the ruler beside it, not the whole ruler.
      if (dy != 0 || rect.height() >= viewport()->height()) {
        m_ruler->update();
      } else {
        m_ruler->update(0, rect.y() + viewportTop(), m_ruler->width(), rect.height());
      }
    }
    if (dy != 0) m_colorizer->colorVisible();
  });
  // The view counts the lines it can scroll by from the blocks' layouts, in which a measured line
  // has none: a text that fits would scroll by one line a measured line, and a scroll bar that
  // shows for it narrows the pane under the caret. Lines never wrap, so each block is one line.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
    if (!layoutOf(document())->measuresAny()) return;
    const qreal room = viewport()->height() - document()->documentMargin() - 1;
    qreal height = 0;
    int fitting = 0;
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous()) {
      if (!block.isVisible()) continue;
      height += blockBoundingRect(block).height();
      if (height > room) break;
      ++fitting;
    }
    const int lines = std::max(0, document()->lineCount() - fitting);
    if (lines < maximum) verticalScrollBar()->setMaximum(lines);
  });
  connect(document(), &QTextDocument::contentsChange, this, &SQLEditor::onContentsChange);
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, &SQLEditor::caretMoved);
  connect(&ThemeHolder::shared(), &ThemeHolder::themeDidChange, this, [this] { applyTheme(); });
  applyTheme();
  updateMargins();
}

SQLEditor::~SQLEditor() {
  if (m_find) m_find->unregisterClient(this);
  m_statementLinesTask = {};
  m_completionDebounce->cancel();
  m_completions->hide();
  if (m_sharedUndo) m_sharedUndo->removeAllActions(this);
  disconnect(document(), nullptr, this, nullptr);
}

void SQLEditor::caretMoved() {
  if (m_textJustChanged) {
    m_textJustChanged = false;
    return;
  }
  m_openStep.reset();
  cancelCompletion();
  revealCaretInNotebook();
}

WendriftKit::Clock& SQLEditor::clock() const {
  return m_options.clock ? *m_options.clock : WendriftKit::Clock::system();
}

void SQLEditor::applyTheme() {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  const QFont font = theme.monoNSFont(13);
  if (this->font() != font) {
    setFont(font);
    reportHeightIfNeeded();
  }
  if (m_appliedThemeID != palette.id) {
    m_appliedThemeID = palette.id;
    QPalette colours = this->palette();
    // An embedded editor sits on its cell's card and shows the card's own colour, which the ruler
    // beside it paints too. Painting that colour itself makes it opaque, so a keystroke repaints
    // the line alone and not every card and surface under it.
    colours.setColor(QPalette::Base, m_options.alwaysVisibleScroller || !m_options.embedded ? palette.bodyBg
                                                                                            : palette.panelBg);
    colours.setColor(QPalette::Text, palette.sqlText);
    QColor selection = theme.highlightColor(&Palette::accent);
    selection.setAlphaF(0.25f);
    colours.setColor(QPalette::Highlight, selection);
    colours.setBrush(QPalette::HighlightedText, QBrush(Qt::NoBrush));
    setPalette(colours);
    m_colorizer->colorAll();
  }
  refreshExtraSelections();
  if (m_ruler) m_ruler->update();
}

void SQLEditor::updateMargins() {
  const int left = m_ruler ? LineNumberRuler::thickness(statementLines()) : 0;
  const int top = std::max(0, static_cast<int>(m_options.topInset) - 6);
  setViewportMargins(left, top, 0, 0);
  if (m_ruler) {
    const QRect area = contentsRect();
    m_ruler->setGeometry(area.left(), area.top(), left, area.height());
  }
}

int SQLEditor::viewportTop() const { return std::max(0, static_cast<int>(m_options.topInset) - 6); }

void SQLEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  updateMargins();
  m_colorizer->colorVisible();
}

QList<SQLEditor::VisibleLine> SQLEditor::visibleLines() const {
  QList<VisibleLine> lines;
  QTextBlock block = firstVisibleBlock();
  if (!block.isValid()) return lines;
  qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
  const qreal lineHeight = QFontMetricsF(font()).lineSpacing();
  while (block.isValid() && top <= viewport()->height()) {
    const qreal height = blockBoundingRect(block).height();
    if (block.isVisible()) lines.append({block.blockNumber() + 1, top, lineHeight});
    top += height;
    block = block.next();
  }
  return lines;
}

int SQLEditor::lastVisibleBlockNumber() const {
  QTextBlock block = firstVisibleBlock();
  if (!block.isValid()) return -1;
  qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
  int last = block.blockNumber();
  while (block.isValid() && top <= viewport()->height()) {
    last = block.blockNumber();
    top += blockBoundingRect(block).height();
    block = block.next();
  }
  return last;
}

int SQLEditor::visibleBlockBound() const {
  const QTextBlock first = firstVisibleBlock();
  if (!first.isValid()) return -1;
  // Lines never wrap, so each block is one line at least as high as the font's; two more cover
  // a first line scrolled half out and the document's margin.
  const qreal lineHeight = std::max<qreal>(1, QFontMetricsF(font()).height());
  const int lines = static_cast<int>(std::ceil(viewport()->height() / lineHeight)) + 2;
  return std::min(document()->blockCount() - 1, first.blockNumber() + lines);
}

// A long line's shown part is drawn by a layout of that part alone, placed where the whole
// line's layout puts it: the whole line's own drawing walks every run of the line, which for a
// line of a million units was about half of what a key in it cost. The view paints every other
// block as before, passing over the long ones as hidden blocks of their real height.
void SQLEditor::paintEvent(QPaintEvent* event) {
  // Blocks still waiting for their slice are coloured before they show.
  m_colorizer->colorThrough(lastVisibleBlockNumber());
  if (m_text.size() <= SQLSyntaxColorizer::kLongBlock) {
    QPlainTextEdit::paintEvent(event);
    return;
  }
  const QRect clip = event->rect();
  const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
  const QList<LongLinePart> parts = longLineParts(clip, context);
  if (parts.isEmpty()) {
    QPlainTextEdit::paintEvent(event);
    return;
  }
  EditorDocumentLayout* layout = layoutOf(document());
  for (const LongLinePart& part : parts) {
    layout->paintedApart.append({part.block.blockNumber(), blockBoundingRect(part.block)});
    QTextBlock(part.block).setVisible(false);
  }
  QPlainTextEdit::paintEvent(event);
  for (const LongLinePart& part : parts) QTextBlock(part.block).setVisible(true);
  layout->paintedApart.clear();
  QPainter painter(viewport());
  painter.setClipRect(clip);
  painter.setPen(context.palette.text().color());
  for (const LongLinePart& part : parts) paintLongLinePart(painter, part, context);
}

QList<SQLEditor::LongLinePart> SQLEditor::longLineParts(const QRect& clip,
                                                        const QAbstractTextDocumentLayout::PaintContext& context) const {
  QList<LongLinePart> parts;
  // What a part of a line laid out whole would not draw as the whole line does: a selection
  // across the whole width, a block caret, text being composed. A measured line has no whole
  // layout: its parts are always drawn.
  bool asWhole = !overwriteMode();
  for (const auto& selection : context.selections)
    if (selection.format.hasProperty(QTextFormat::FullWidthSelection)) asWhole = false;
  QTextBlock block = firstVisibleBlock();
  if (!block.isValid()) return parts;
  const EditorDocumentLayout* layout = layoutOf(document());
  const qreal margin = document()->documentMargin();
  const QPointF offset = contentOffset();
  qreal top = offset.y();
  for (; block.isValid() && top <= clip.bottom(); block = block.next()) {
    const QRectF rect = blockBoundingRect(block).translated(offset.x(), top);
    top += rect.height();
    const int length = block.length() - 1;
    if (!block.isVisible() || length <= SQLSyntaxColorizer::kLongBlock || rect.bottom() < clip.top()) continue;
    if (block.position() + length > m_text.size()) continue;
    if (const LongLineMeasure* measure = layout->measureOf(block)) {
      const QStringView line = layout->lineOf(block);
      const int from = std::max(0, measure->positionAt(line, clip.left() - rect.left() - margin) - kLongLinePartMargin);
      const int until =
          std::min(length, measure->positionAt(line, clip.right() + 1 - rect.left() - margin) + kLongLinePartMargin);
      parts.append({block, rect, from, until, measure});
      continue;
    }
    if (!asWhole) continue;
    const QTextLayout* whole = block.layout();
    if (whole->lineCount() != 1 || !whole->preeditAreaText().isEmpty()) continue;
    const QTextLine line = whole->lineAt(0);
    const int from = std::max(0, line.xToCursor(clip.left() - offset.x()) - kLongLinePartMargin);
    const int until = std::min(length, line.xToCursor(clip.right() + 1 - offset.x()) + kLongLinePartMargin);
    if (!LongLineMeasure::drawsApart(QStringView(m_text).mid(block.position() + from, until - from))) continue;
    parts.append({block, rect, from, until});
  }
  return parts;
}

void SQLEditor::paintLongLinePart(QPainter& painter, const LongLinePart& part,
                                  const QAbstractTextDocumentLayout::PaintContext& context) {
  const QTextLayout* whole = part.block.layout();
  const int position = part.block.position();
  const int length = part.block.length() - 1;
  // Text being composed stands in the line at its place (only a measured line gets here with
  // it); the layout's formats and the composing caret count it in.
  const QString preedit = part.measure ? whole->preeditAreaText() : QString();
  const int preeditAt = whole->preeditAreaPosition();
  const bool composing = !preedit.isEmpty() && preeditAt >= part.from && preeditAt <= part.until;
  const int composed = composing ? static_cast<int>(preedit.size()) : 0;
  QString text = m_text.mid(position + part.from, part.until - part.from);
  if (composing) text.insert(preeditAt - part.from, preedit);
  QTextLayout shown(text, document()->defaultFont(), viewport());
  shown.setTextOption(whole->textOption());
  QList<QTextLayout::FormatRange> formats;
  for (const QTextLayout::FormatRange& range : whole->formats()) {
    const int start = std::max(range.start, part.from);
    const int end = std::min(range.start + range.length, part.until + composed);
    if (end > start) formats.append({start - part.from, end - start, range.format});
  }
  if (part.measure) {
    // As the line was measured: unshaped (as a long line is coloured).
    QTextCharFormat unshaped;
    unshaped.setFontStyleStrategy(QFont::PreferNoShaping);
    formats.prepend({0, static_cast<int>(text.size()), unshaped});
  }
  shown.setFormats(formats);
  shown.beginLayout();
  QTextLine shownLine = shown.createLine();
  shownLine.setLeadingIncluded(true);
  shownLine.setLineWidth(part.measure ? std::numeric_limits<int>::max() / 2 : whole->lineAt(0).width());
  shownLine.setPosition(QPointF(0, 0));
  shown.endLayout();
  QPointF at;
  if (part.measure) {
    at = QPointF(part.rect.left() + document()->documentMargin() + part.measure->xOf(layoutOf(document())->lineOf(part.block), part.from),
                 part.rect.top());
  } else {
    // The whole line's baseline, which a taller glyph elsewhere in it may have moved down.
    const QTextLine line = whole->lineAt(0);
    at = QPointF(part.rect.left() + line.cursorToX(part.from), part.rect.top() + line.y() + line.ascent() - shownLine.ascent());
  }
  QList<QTextLayout::FormatRange> selections;
  // A part that reaches the line's end keeps the selection's reach past it (the line feed).
  const int reach = part.until == length ? std::numeric_limits<int>::max() : part.until;
  for (const auto& selection : context.selections) {
    const int start = std::max(selection.cursor.selectionStart() - position, part.from);
    const int end = std::min(selection.cursor.selectionEnd() - position, reach);
    if (end > start) selections.append({start - part.from, end - start, selection.format});
  }
  shown.draw(&painter, at, selections, painter.clipBoundingRect());
  const bool caretShown = !isReadOnly() || (textInteractionFlags() & Qt::TextSelectableByKeyboard);
  if (!caretShown) return;
  if (composing && context.cursorPosition < -1) {
    shown.drawCursor(&painter, at, preeditAt - (context.cursorPosition + 2) - part.from, cursorWidth());
    return;
  }
  const int caret = context.cursorPosition - position;
  if (context.cursorPosition >= position && caret >= part.from && caret <= part.until)
    shown.drawCursor(&painter, at, caret - part.from + (composing && caret > preeditAt ? composed : 0), cursorWidth());
}

// ---- Measured long lines ----

std::pair<qsizetype, QString> SQLEditor::lineStretch(qsizetype position) const {
  constexpr qsizetype kReach = 256;
  const QTextBlock block = document()->findBlock(static_cast<int>(position));
  const qsizetype from = std::max<qsizetype>(block.position(), position - kReach);
  const qsizetype until = std::min<qsizetype>(block.position() + block.length() - 1, position + kReach);
  return {from, m_text.mid(from, until - from)};
}

QRect SQLEditor::positionRect(qsizetype position) const {
  position = std::clamp<qsizetype>(position, 0, m_text.size());
  const QTextBlock block = document()->findBlock(static_cast<int>(position));
  const EditorDocumentLayout* layout = layoutOf(document());
  const LongLineMeasure* measure = layout->measureOf(block);
  if (!measure) {
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(position));
    return cursorRect(cursor);
  }
  const QRectF place = blockBoundingGeometry(block).translated(contentOffset());
  const qreal x = place.left() + document()->documentMargin() +
                  measure->xOf(layout->lineOf(block), static_cast<int>(position - block.position()));
  return QRectF(x, place.top(), cursorWidth(), measure->height()).toRect();
}

qsizetype SQLEditor::positionAtPoint(const QPoint& point) const {
  QTextBlock block = firstVisibleBlock();
  if (!block.isValid()) return 0;
  qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
  while (block.next().isValid() && top + blockBoundingRect(block).height() <= point.y()) {
    top += blockBoundingRect(block).height();
    block = block.next();
  }
  const EditorDocumentLayout* layout = layoutOf(document());
  const qreal x = point.x() - contentOffset().x() - document()->documentMargin();
  if (const LongLineMeasure* measure = layout->measureOf(block))
    return block.position() + measure->positionAt(layout->lineOf(block), x);
  blockBoundingRect(block);  // lays the short line out
  const QTextLayout* lineLayout = block.layout();
  if (lineLayout->lineCount() == 0) return block.position();
  return block.position() + lineLayout->lineAt(0).xToCursor(point.x() - contentOffset().x());
}

void SQLEditor::moveCaretTo(qsizetype position, bool keepAnchor) {
  QTextCursor cursor = textCursor();
  cursor.setPosition(static_cast<int>(std::clamp<qsizetype>(position, 0, m_text.size())),
                     keepAnchor ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
  keepingScroll([&] { setTextCursor(cursor); });
  revealCaret();
}

void SQLEditor::keepingScroll(const std::function<void()>& change) {
  if (!layoutOf(document())->measuresAny()) {
    change();
    return;
  }
  // The view follows its caret by reading the caret's line from the whole line's layout, which a
  // measured line has not: where it scrolled for that is taken back, and `revealCaret` follows.
  const int sideways = horizontalScrollBar()->value();
  change();
  horizontalScrollBar()->setValue(sideways);
}

void SQLEditor::revealCaret() {
  if (!layoutOf(document())->measuresAny()) {
    ensureCursorVisible();
    return;
  }
  // The view's own reveal reads the caret's line from the whole line's layout, which a measured
  // line has not: the view is moved here, a line at a time and sideways to the caret.
  const QTextBlock block = textCursor().block();
  const int first = firstVisibleBlock().blockNumber();
  const int last = lastVisibleBlockNumber();
  const QRect caret = positionRect(textCursor().position());
  if (block.blockNumber() < first || caret.top() < 0) {
    verticalScrollBar()->setValue(block.firstLineNumber());
  } else if (block.blockNumber() > last || caret.bottom() > viewport()->height()) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() + std::max(1, block.blockNumber() - last + 1));
  }
  const QRect now = positionRect(textCursor().position());
  const int width = viewport()->width();
  if (now.left() < 0 || now.right() > width) {
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() + now.center().x() - width / 2);
  }
}

// Keys that move along a measured line, or onto it, or delete beside the caret on it: the
// view's own handling reads the whole line's layout (or lays it out) for each of them.
bool SQLEditor::handleMeasuredKey(QKeyEvent* event) {
  const EditorDocumentLayout* layout = layoutOf(document());
  if (!layout->measuresAny()) return false;
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const bool shift = modifiers & Qt::ShiftModifier;
  const bool word = modifiers & Qt::ControlModifier;
  if (modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier)) return false;
  QTextCursor cursor = textCursor();
  const QTextBlock block = cursor.block();
  const bool onMeasured = layout->measureOf(block) != nullptr;
  const qsizetype caret = cursor.position();
  const qsizetype lineStart = block.position();
  const qsizetype lineEnd = lineStart + block.length() - 1;
  // The next or previous word's start, as the view moves on a short line, read from a stretch of
  // the line around the caret.
  auto wordBoundary = [&](bool forward) {
    const auto [from, stretch] = lineStretch(caret);
    QTextDocument scratch(stretch);
    QTextCursor moving(&scratch);
    moving.setPosition(static_cast<int>(caret - from));
    moving.movePosition(forward ? QTextCursor::NextWord : QTextCursor::PreviousWord);
    return from + moving.position();
  };
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      if (!onMeasured) return false;
      const bool forward = event->key() == Qt::Key_Right;
      if (!shift && cursor.hasSelection() && !word) {
        moveCaretTo(forward ? cursor.selectionEnd() : cursor.selectionStart(), false);
      } else if (word) {
        moveCaretTo(wordBoundary(forward), shift);
      } else {
        // Each unit of a measured line is a whole character (it holds no marks nor surrogates).
        moveCaretTo(caret + (forward ? 1 : -1), shift);
      }
      return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
      if (word || !onMeasured) return false;
      moveCaretTo(event->key() == Qt::Key_Home ? lineStart : lineEnd, shift);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      if (word) return false;
      const int lines = event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown
                            ? std::max(1, lastVisibleBlockNumber() - firstVisibleBlock().blockNumber())
                            : 1;
      const bool down = event->key() == Qt::Key_Down || event->key() == Qt::Key_PageDown;
      const int target = std::clamp(block.blockNumber() + (down ? lines : -lines), 0, document()->blockCount() - 1);
      if (target == block.blockNumber()) {
        moveCaretTo(down ? lineEnd : lineStart, shift);
        return true;
      }
      const QTextBlock to = document()->findBlockByNumber(target);
      // The caret keeps its column over shorter lines, as the view keeps it between short ones:
      // the x it first went up or down from, in the lines' own coordinates, rides on the cursor
      // until a move of another kind sets it anew.
      int goal = cursor.verticalMovementX();
      if (goal < 0) goal = positionRect(caret).left() - int(blockBoundingGeometry(block).translated(contentOffset()).left());
      qsizetype landing = to.position();
      if (const LongLineMeasure* measure = layout->measureOf(to)) {
        landing += measure->positionAt(layout->lineOf(to), goal - document()->documentMargin());
      } else {
        blockBoundingRect(to);
        if (to.layout()->lineCount() > 0) landing += to.layout()->lineAt(0).xToCursor(goal);
      }
      QTextCursor moved = cursor;
      moved.setPosition(static_cast<int>(landing), shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
      moved.setVerticalMovementX(goal);
      keepingScroll([&] { setTextCursor(moved); });
      revealCaret();
      return true;
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
      if (!onMeasured || cursor.hasSelection() || (word && shift)) return false;
      const bool back = event->key() == Qt::Key_Backspace;
      // At the line's end the line feed goes, joining the lines: the view's own handling.
      if ((back && caret == lineStart) || (!back && caret == lineEnd)) return false;
      // With Ctrl, to the word's start before the caret or the next word's start after it, as
      // the view deletes on a short line; its own search would read the whole line's words.
      const qsizetype to = word ? wordBoundary(!back) : back ? caret - 1 : caret + 1;
      editMeasuredLine(std::min(caret, to), std::max(caret, to), QString());
      return true;
    }
    default:
      return false;
  }
}

// Qt itemizes a line's whole layout anew after every edit of it, and reads that layout for a
// cursor placed outside an edit block (its x) and in every step of the view's own cursor handling
// (setTextCursor, a typed key): about 10 ms each time on a line of a million units. So an edit of
// a measured line goes through a cursor of its own inside one edit block, where a cursor's x is
// left unset (a measured line has no laid-out lines to take it from either), and the view's cursor
// follows the edit by itself, as every cursor of the document does.
void SQLEditor::editMeasuredLine(qsizetype from, qsizetype until, const QString& text) {
  QTextCursor edit = textCursor();
  edit.beginEditBlock();
  edit.setPosition(static_cast<int>(from));
  edit.setPosition(static_cast<int>(until), QTextCursor::KeepAnchor);
  if (text.isEmpty()) {
    edit.removeSelectedText();
  } else {
    edit.insertText(text);
  }
  edit.endEditBlock();
  // An edit sets the column Up and Down keep anew, as the view's own edits do.
  if (textCursor().verticalMovementX() >= 0) {
    QTextCursor caret = textCursor();
    caret.setVerticalMovementX(-1);
    keepingScroll([&] { setTextCursor(caret); });
  }
  revealCaret();
}

void SQLEditor::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && layoutOf(document())->measuresAny()) {
    m_measuredDrag = true;
    moveCaretTo(positionAtPoint(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    event->accept();
    return;
  }
  QPlainTextEdit::mousePressEvent(event);
}

void SQLEditor::mouseMoveEvent(QMouseEvent* event) {
  if (m_measuredDrag && (event->buttons() & Qt::LeftButton)) {
    moveCaretTo(positionAtPoint(event->position().toPoint()), true);
    event->accept();
    return;
  }
  QPlainTextEdit::mouseMoveEvent(event);
}

void SQLEditor::mouseReleaseEvent(QMouseEvent* event) {
  if (std::exchange(m_measuredDrag, false)) {
    event->accept();
    return;
  }
  QPlainTextEdit::mouseReleaseEvent(event);
}

void SQLEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && layoutOf(document())->measuresAny()) {
    // The word under the pointer, as the view selects it on a short line, read from a stretch of
    // its line.
    const qsizetype at = positionAtPoint(event->position().toPoint());
    const auto [from, stretch] = lineStretch(at);
    QTextDocument scratch(stretch);
    QTextCursor word(&scratch);
    word.setPosition(static_cast<int>(at - from));
    word.select(QTextCursor::WordUnderCursor);
    const qsizetype start = word.selectionStart();
    const qsizetype end = word.selectionEnd();
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(from + start));
    cursor.setPosition(static_cast<int>(from + end), QTextCursor::KeepAnchor);
    keepingScroll([&] { setTextCursor(cursor); });
    revealCaret();
    event->accept();
    return;
  }
  QPlainTextEdit::mouseDoubleClickEvent(event);
}

QVariant SQLEditor::inputMethodQuery(Qt::InputMethodQuery query) const {
  if ((query == Qt::ImCursorRectangle || query == Qt::ImAnchorRectangle) && layoutOf(document())->measuresAny()) {
    const QTextCursor cursor = textCursor();
    return QRectF(positionRect(query == Qt::ImCursorRectangle ? cursor.position() : cursor.anchor()));
  }
  return QPlainTextEdit::inputMethodQuery(query);
}

// ---- The binding ----

void SQLEditor::setExternalEditTick(int tick) {
  if (tick != m_externalEditTick) {
    m_externalEditTick = tick;
    m_externalEditPending = true;
  }
}

void SQLEditor::setText(const QString& value) {
  const bool external = std::exchange(m_externalEditPending, false);
  // The text this editor last reported, handed back by a redraw of its owner: nothing to read,
  // so a keystroke in a long text costs no pass over it.
  if (value.constData() == m_text.constData() && value.size() == m_text.size()) return;
  const QString text = normalizedText(value);
  if (text == m_text) return;
  // Only this editor's own focus protects what is being typed: another editor of the same
  // document (a second window) takes the new text.
  if (!external && hasFocus()) return;
  const bool wasEmpty = m_text.isEmpty();
  // The differing part of the new text, shared with it when that is all of it.
  const auto [prefix, suffix] = commonEnds(m_text, text);
  const Difference difference{prefix, m_text.size() - prefix - suffix, text.mid(prefix, text.size() - prefix - suffix)};
  m_completions->hide();
  // The ruler's width follows the start lines: it is set before the text goes in, since a new
  // width lays every line out again.
  if (m_options.statementLines) applyStatementLines(statementStartLines(text));
  const bool ownUndo = !m_sharedUndo;
  // The document's own steps would no longer fit the text; nor is the replacement one.
  if (ownUndo) document()->setUndoRedoEnabled(false);
  m_outsideText = &text;
  m_outsideEdit = true;
  if (wasEmpty) {
    // The plain view's own loading: inserted elsewhere, the text would carry the caret behind
    // it, and putting the caret back at the start reads where it was, which lays out every line
    // down to there (two screens, as the plain-text view finds a far line's place).
    QPlainTextEdit::setPlainText(text);
  } else {
    replaceQuietly(difference.location, difference.length, difference.replacement);
  }
  m_outsideEdit = false;
  m_outsideText = nullptr;
  if (m_text != text) m_text = text;
  if (ownUndo) document()->setUndoRedoEnabled(true);
  m_openStep.reset();
  if (wasEmpty || external) {
    QTextCursor cursor = textCursor();
    // A kept change leaves the caret where the user goes on: after the change, or where it stood
    // when that was past the change (the document moved it along with the text).
    const qsizetype changeEnd = std::min(difference.location + difference.replacement.size(), m_text.size());
    cursor.setPosition(static_cast<int>(wasEmpty ? 0 : std::max<qsizetype>(changeEnd, cursor.position())));
    m_textJustChanged = false;
    setTextCursor(cursor);
    if (external) revealCaret();
  }
  m_colorizer->colorVisible();
  reportHeightIfNeeded();
  if (m_ruler) m_ruler->update();
}

void SQLEditor::replaceQuietly(qsizetype start, qsizetype length, const QString& replacement) {
  QTextCursor cursor(document());
  cursor.setPosition(static_cast<int>(start));
  cursor.setPosition(static_cast<int>(start + length), QTextCursor::KeepAnchor);
  cursor.insertText(replacement);
}

void SQLEditor::onContentsChange(int position, int /*charsRemoved*/, int charsAdded) {
  if (m_colorizer->isColouring()) return;
  const qsizetype newLength = document()->characterCount() - 1;
  const qsizetype oldLength = m_text.size();
  // The document may report the final block separator as changed too.
  const qsizetype added = std::min<qsizetype>(charsAdded, newLength - position);
  const qsizetype removed = added - (newLength - oldLength);
  QString removedText;
  QString inserted;
  if (m_outsideText && position >= 0 && removed >= 0 && position + removed <= oldLength &&
      m_outsideText->size() == newLength) {
    // An outside replacement: the new text is known, no need to read it back.
    m_cachedLineCount = m_outsideText->count(u'\n') + 1;
    const bool inOneLine = !QStringView(m_text).mid(position, removed).contains(u'\n');
    m_text = *m_outsideText;
    m_colorizer->noteEdit(position, static_cast<int>(removed), static_cast<int>(added));
    layoutOf(document())->noteLineEdit(position, static_cast<int>(removed), static_cast<int>(added), inOneLine);
    return;
  }
  if (position < 0 || removed < 0 || position + removed > oldLength) {
    removedText = m_text;
    m_text = wholeDocumentText(document());
    inserted = m_text;
    position = 0;
  } else {
    removedText = m_text.mid(position, removed);
    inserted = documentSlice(document(), position, added);
    m_text.replace(position, removed, inserted);
  }
  m_cachedLineCount += inserted.count(u'\n') - removedText.count(u'\n');
  m_colorizer->noteEdit(position, static_cast<int>(removed), static_cast<int>(added));
  const bool lineFeedsMoved = removed > added || inserted.contains(u'\n') || removedText.contains(u'\n');
  // The edit as it really was, inside what the document reported.
  const Difference difference = textDifference(removedText, inserted);
  layoutOf(document())->noteLineEdit(static_cast<int>(position + difference.location), static_cast<int>(difference.length),
                                     static_cast<int>(difference.replacement.size()),
                                     !QStringView(removedText).mid(difference.location, difference.length).contains(u'\n'));
  if (m_outsideEdit) return;
  if (m_sharedUndo && !m_applyingUndo)
    registerUndoStep(position + difference.location, removedText.mid(difference.location, difference.length),
                     difference.replacement);
  if (lineFeedsMoved) {
    if (m_ruler) m_ruler->update();
    reportHeightIfNeeded();
  }
  m_textJustChanged = true;
  Q_EMIT textEdited(m_text);
  afterUserEdit();
}

void SQLEditor::afterUserEdit() {
  if (!m_applyingUndo) maybeTriggerCompletion();
  if (m_find) m_find->scheduleRefresh();
  scheduleStatementLines();
  revealCaretInNotebook();
}

// ---- Limits ----

bool SQLEditor::allowsEdit(qsizetype start, qsizetype length, const QString& replacement) {
  if (replacement.isEmpty() || m_isTruncating) return true;
  const Limits limits{m_options.maxLines, m_options.maxLength, m_options.truncatesAtLimit};
  const EditCheck check = checkEdit(limits, m_text.size(), m_cachedLineCount, length,
                                    lineBreakCount(m_text, start, length), replacement);
  if (check.allowed) return true;
  if (check.fit) {
    m_isTruncating = true;
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(start));
    cursor.setPosition(static_cast<int>(start + length), QTextCursor::KeepAnchor);
    cursor.insertText(*check.fit);
    setTextCursor(cursor);
    m_isTruncating = false;
  }
  if (m_options.onLimitExceeded) m_options.onLimitExceeded(check.message);
  return false;
}

void SQLEditor::insertChecked(const QString& raw) {
  const QString text = normalizedText(raw);
  QTextCursor cursor = textCursor();
  const qsizetype start = cursor.selectionStart();
  if (!allowsEdit(start, cursor.selectionEnd() - start, text)) return;
  cursor.insertText(text);
  setTextCursor(cursor);
}

bool SQLEditor::replaceRange(qsizetype start, qsizetype length, const QString& raw) {
  if (start < 0 || length < 0 || start + length > m_text.size()) return false;
  const QString text = normalizedText(raw);
  if (!allowsEdit(start, length, text)) return false;
  QTextCursor cursor = textCursor();
  cursor.setPosition(static_cast<int>(start));
  cursor.setPosition(static_cast<int>(start + length), QTextCursor::KeepAnchor);
  cursor.insertText(text);
  setTextCursor(cursor);
  return true;
}

// ---- Keys ----

void SQLEditor::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (m_completions->isVisible) {
    const auto count = m_completions->items.size();
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      if (count > 0) {
        m_completions->selected =
            std::clamp<qsizetype>(m_completions->selected + (key == Qt::Key_Down ? 1 : -1), 0, count - 1);
        m_completions->layout();
      }
      return;
    }
    if ((isReturn && modifiers == Qt::NoModifier) || (key == Qt::Key_Tab && modifiers == Qt::NoModifier)) {
      if (m_completions->selected >= 0 && m_completions->selected < count) {
        acceptCompletion(m_completions->items[m_completions->selected]);
      } else {
        m_completions->hide();
      }
      return;
    }
    if (key == Qt::Key_Escape) {
      m_completions->hide();
      return;
    }
  }
  if (isReturn) {
    if (KeyBindings::matches(event, KeyBindings::Command::addCellBelow) && m_onAddCellBelow) {
      m_onAddCellBelow();
      return;
    }
    // The bound run keys, and Ctrl with any other modifier too (inside a window its menu takes
    // the run-all keys first).
    if (KeyBindings::matches(event, KeyBindings::Command::runFocused) || (modifiers & Qt::ControlModifier)) {
      if (m_onRun) m_onRun();
      return;
    }
    insertChecked(QStringLiteral("\n"));
    return;
  }
  if (KeyBindings::matches(event, KeyBindings::Command::find)) {
    // The list goes first: while it is open it takes every key, the find field's too.
    cancelCompletion();
    if (m_find) m_find->show();
    return;
  }
  // Layouts that reach the slash with Shift send a question mark.
  if (KeyBindings::matches(event, KeyBindings::Command::toggleLineComment) ||
      (modifiers == Qt::ControlModifier && key == Qt::Key_Question)) {
    toggleLineComments();
    return;
  }
  if (key == Qt::Key_Tab && modifiers == Qt::NoModifier) {
    insertChecked(QStringLiteral("  "));
    return;
  }
  // The completion key asks at once, whatever the automatic trigger would say; without a
  // provider it does nothing (and never types a space).
  if (modifiers == Qt::ControlModifier && key == Qt::Key_Space) {
    if (m_options.completionsProvider) {
      m_completionDebounce->cancel();
      requestCompletion();
    }
    return;
  }
  if (m_sharedUndo && (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))) {
    m_openStep.reset();
    if (event->matches(QKeySequence::Undo)) {
      m_sharedUndo->undo();
    } else {
      m_sharedUndo->redo();
    }
    return;
  }
  if (handleMeasuredKey(event)) return;
  const QString typed = event->text();
  const bool printable = !typed.isEmpty() && std::all_of(typed.begin(), typed.end(), [](QChar c) {
    return c.unicode() >= 0x20 && c.unicode() != 0x7F;
  });
  if (printable && !(modifiers & Qt::ControlModifier)) {
    QTextCursor cursor = textCursor();
    const qsizetype start = cursor.selectionStart();
    if (!allowsEdit(start, cursor.selectionEnd() - start, normalizedText(typed))) return;
    if (normalizedText(typed) != typed) {
      insertChecked(typed);
      revealCaret();
      return;
    }
    // Only while the history is the shared one: the document's own merges letters typed in a row
    // into one step only when each comes outside an edit block.
    if (!document()->isUndoRedoEnabled() && !cursor.hasSelection() && !overwriteMode() &&
        !(modifiers & ~Qt::ShiftModifier) && layoutOf(document())->measureOf(cursor.block())) {
      editMeasuredLine(start, start, typed);
      return;
    }
  }
  keepingScroll([&] { QPlainTextEdit::keyPressEvent(event); });
  if (layoutOf(document())->measuresAny()) revealCaret();
}

void SQLEditor::inputMethodEvent(QInputMethodEvent* event) {
  forwardInputMethodCommit(
      event, textCursor(), normalizedText(event->commitString()),
      [this](qsizetype start, qsizetype length, const QString& commit) { return allowsEdit(start, length, commit); },
      [this](QInputMethodEvent* forwarded) { keepingScroll([&] { QPlainTextEdit::inputMethodEvent(forwarded); }); });
  if (layoutOf(document())->measuresAny()) revealCaret();
}

bool SQLEditor::canInsertFromMimeData(const QMimeData* source) const { return source->hasText(); }

void SQLEditor::insertFromMimeData(const QMimeData* source) {
  if (!source->hasText()) return;
  insertChecked(source->text());
  // A paste that makes a long line leaves it measured, not laid out: the view's own reveal does
  // not place a caret on it.
  if (layoutOf(document())->measuresAny()) revealCaret();
}

void SQLEditor::focusOutEvent(QFocusEvent* event) {
  // Leaving the editor ends its completion, a request still on its way included: a list that
  // opened later would take the keys typed into the field that has the focus now (the find bar's).
  if (event->reason() != Qt::PopupFocusReason) cancelCompletion();
  QPlainTextEdit::focusOutEvent(event);
}

void SQLEditor::wheelEvent(QWheelEvent* event) {
  if (m_options.embedded && NotebookNestedScrollView::forwardWheel(this, event)) return;
  QPlainTextEdit::wheelEvent(event);
}

void SQLEditor::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  // Put into a window: the visible blocks get their colours before the first paint.
  m_colorizer->colorVisible();
  if (!m_options.embedded || !m_options.showsLineNumbers) return;
  NotebookOuterScrollView* outer = NotebookOuterScrollView::enclosing(this);
  if (outer == m_outer) return;
  if (m_outer) disconnect(m_outer, nullptr, this, nullptr);
  m_outer = outer;
  if (m_outer)
    connect(m_outer, &NotebookOuterScrollView::didScroll, this, [this] {
      if (!m_suppressOuterScrollDismiss) m_completions->hide();
    });
}

QRect SQLEditor::caretLineRect() const {
  const QRect caret = positionRect(textCursor().position());
  return {0, caret.top(), viewport()->width(), caret.height()};
}

void SQLEditor::revealCaretInNotebook() {
  if (!m_options.embedded || !NotebookOuterScrollView::enclosing(this)) return;
  QTimer::singleShot(0, this, [this] {
    NotebookOuterScrollView* outer = NotebookOuterScrollView::enclosing(this);
    if (!outer || !isVisible()) return;
    const QRect line = caretLineRect();
    const int margin = 2 * static_cast<int>(QFontMetricsF(font()).lineSpacing());
    m_suppressOuterScrollDismiss = true;
    outer->reveal(viewport(), line.adjusted(0, -margin, 0, margin));
    QTimer::singleShot(0, this, [this] { m_suppressOuterScrollDismiss = false; });
  });
}

void SQLEditor::toggleLineComments() {
  QTextCursor cursor = textCursor();
  const QTextBlock first = document()->findBlock(cursor.selectionStart());
  QTextBlock last = document()->findBlock(cursor.selectionEnd());
  // A selection that ends at the start of a line does not take that line.
  if (cursor.hasSelection() && last.position() == cursor.selectionEnd() && last != first) last = last.previous();
  const qsizetype start = first.position();
  const qsizetype end = last.position() + last.length() - 1;
  const bool withFeed = end < m_text.size();
  const qsizetype length = end - start + (withFeed ? 1 : 0);
  if (length == 0 && !m_text.isEmpty()) return;
  if (length == 0) return;
  const QString block = m_text.mid(start, length);
  const QString toggled = toggledLineComments(block);
  if (!allowsEdit(start, length, toggled)) return;
  QTextCursor edit(document());
  edit.setPosition(static_cast<int>(start));
  edit.setPosition(static_cast<int>(start + length), QTextCursor::KeepAnchor);
  edit.insertText(toggled);
  QTextCursor selection(document());
  selection.setPosition(static_cast<int>(start));
  selection.setPosition(static_cast<int>(start + toggled.size()), QTextCursor::KeepAnchor);
  setTextCursor(selection);
}

// ---- Shared undo ----

void SQLEditor::setSharedUndoManager(WendriftKit::UndoManager* manager) {
  if (manager == m_sharedUndo) return;
  if (m_sharedUndo) m_sharedUndo->removeAllActions(this);
  m_sharedUndo = manager;
  m_openStep.reset();
  document()->setUndoRedoEnabled(manager == nullptr);
}

void SQLEditor::registerUndoStep(qsizetype position, const QString& removed, const QString& inserted) {
  if (removed.isEmpty() && inserted.isEmpty()) return;
  const bool typed = inserted.size() <= 2 && removed.size() <= 2 && !(removed.size() > 0 && inserted.size() > 0);
  if (typed && m_openStep) {
    UndoStep& open = *m_openStep;
    const bool openInserts = !open.inserted.isEmpty();
    if (openInserts && removed.isEmpty() && position == open.position + open.inserted.size()) {
      open.inserted += inserted;
      return;
    }
    if (openInserts && inserted.isEmpty() && position >= open.position &&
        position + removed.size() == open.position + open.inserted.size()) {
      open.inserted.chop(removed.size());
      return;
    }
    if (!openInserts && inserted.isEmpty() && position + removed.size() == open.position) {
      open.position = position;
      open.removed.prepend(removed);
      return;
    }
    if (!openInserts && inserted.isEmpty() && position == open.position) {
      open.removed += removed;
      return;
    }
  }
  auto step = std::make_shared<UndoStep>(UndoStep{position, removed, inserted});
  QPointer<SQLEditor> self(this);
  m_sharedUndo->registerUndo(this, [self, step] {
    if (self) self->applyUndoStep(step);
  });
  m_openStep = typed ? step : nullptr;
}

void SQLEditor::applyUndoStep(const std::shared_ptr<UndoStep>& step) {
  m_openStep.reset();
  if (!m_sharedUndo) return;
  // Only while the text still holds what the step recorded: an outside replacement since may
  // have moved or removed it.
  if (step->position + step->inserted.size() > m_text.size() ||
      QStringView(m_text).mid(step->position, step->inserted.size()) != step->inserted)
    return;
  m_applyingUndo = true;
  replaceQuietly(step->position, step->inserted.size(), step->removed);
  m_applyingUndo = false;
  auto inverse = std::make_shared<UndoStep>(UndoStep{step->position, step->inserted, step->removed});
  QPointer<SQLEditor> self(this);
  m_sharedUndo->registerUndo(this, [self, inverse] {
    if (self) self->applyUndoStep(inverse);
  });
  QTextCursor cursor = textCursor();
  cursor.setPosition(static_cast<int>(step->position + step->removed.size()));
  setTextCursor(cursor);
}

// ---- Ruler and statement lines ----

const std::vector<std::int64_t>& SQLEditor::statementLines() const {
  static const std::vector<std::int64_t> none;
  return m_ruler ? m_ruler->statementLines : none;
}

void SQLEditor::setOnRunStatement(std::function<void(int)> onRunStatement) {
  if (m_ruler) m_ruler->onRunStatement = std::move(onRunStatement);
}

void SQLEditor::setOnStopStatement(std::function<void()> onStopStatement) {
  if (m_ruler) m_ruler->onStopStatement = std::move(onStopStatement);
}

void SQLEditor::setRunState(std::optional<int> runningStatementIndex, bool isRunning) {
  if (!m_ruler) return;
  if (m_ruler->runningStatementIndex == runningStatementIndex && m_ruler->isRunning == isRunning) return;
  m_ruler->runningStatementIndex = runningStatementIndex;
  m_ruler->isRunning = isRunning;
  m_ruler->update();
}

void SQLEditor::applyStatementLines(std::vector<std::int64_t> lines) {
  if (!m_ruler || !m_options.statementLines || lines == m_ruler->statementLines) return;
  m_ruler->statementLines = std::move(lines);
  // The ruler's run buttons widen it and narrow the pane: a caret in sight, at the end of a line
  // just typed or pasted, stays in sight.
  const bool caretShown = viewport()->rect().contains(positionRect(textCursor().position()));
  updateMargins();
  m_ruler->update();
  if (caretShown && !viewport()->rect().contains(positionRect(textCursor().position()))) revealCaret();
}

void SQLEditor::scheduleStatementLines() {
  if (!m_options.statementLines) return;
  m_statementLinesDue = clock().now() + kStatementLinesDelay;
  ++m_statementLinesEdit;
  if (!m_statementLinesTask.isRunning()) m_statementLinesTask = statementLinesJob(QPointer<SQLEditor>(this), &clock());
}

void SQLEditor::reportHeightIfNeeded() {
  if (!m_options.embedded || !m_options.onHeightChange) return;
  const double height =
      2 * m_options.topInset + static_cast<double>(m_cachedLineCount) * QFontMetricsF(font()).lineSpacing();
  if (std::abs(height - m_lastReportedHeight) > 0.5) {
    m_lastReportedHeight = height;
    m_options.onHeightChange(height);
  }
}

// ---- Find ----

void SQLEditor::setFind(EditorFindController* find) {
  if (find == m_find) return;
  if (m_find) m_find->unregisterClient(this);
  m_find = find;
  if (m_find) m_find->registerClient(this);
}

double SQLEditor::findSortKey() const {
  if (!isVisible()) return std::numeric_limits<double>::max();
  return mapTo(window(), QPoint(0, 0)).y();
}

void SQLEditor::applyFindHighlights(const QList<TextRange>& ranges, std::optional<TextRange> current) {
  m_findRanges = ranges;
  m_findCurrent = current;
  refreshExtraSelections();
  if (current && current->location >= 0 && current->location < m_text.size()) {
    const QTextBlock block = document()->findBlock(static_cast<int>(current->location));
    const int first = firstVisibleBlock().blockNumber();
    const int last = lastVisibleBlockNumber();
    if (block.blockNumber() < first || block.blockNumber() >= last)
      verticalScrollBar()->setValue(std::max(0, block.blockNumber() - std::max(1, (last - first) / 2)));
    // Lines never wrap: the match may also lie to the side of what is shown. Its start and end
    // are brought in (its start when it is wider than the view), the caret left where it is.
    const qsizetype end = std::min(current->location + current->length, m_text.size());
    const int left = positionRect(current->location).left();
    const int right = positionRect(end).right();
    QScrollBar* bar = horizontalScrollBar();
    const int width = viewport()->width();
    const int margin = std::min(width / 4, 2 * QFontMetrics(font()).horizontalAdvance(u'x'));
    if (left < 0 || right - left > width - margin) {
      bar->setValue(bar->value() + left - margin);
    } else if (right > width) {
      bar->setValue(bar->value() + right - width + margin);
    }
  }
}

void SQLEditor::clearFindHighlights() {
  m_findRanges.clear();
  m_findCurrent.reset();
  refreshExtraSelections();
}

void SQLEditor::refreshExtraSelections() {
  QList<QTextEdit::ExtraSelection> selections;
  const qsizetype length = m_text.size();
  if (!m_findRanges.isEmpty()) {
    QColor amber = ThemeHolder::shared().palette.get().amber;
    QColor strong = amber;
    amber.setAlphaF(0.32f);
    strong.setAlphaF(0.66f);
    auto add = [&](const TextRange& range, const QColor& colour) {
      if (range.location < 0 || range.location >= length) return;
      const qsizetype end = range.location + std::min(range.length, length - range.location);
      QTextEdit::ExtraSelection selection;
      selection.cursor = QTextCursor(document());
      selection.cursor.setPosition(static_cast<int>(range.location));
      selection.cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
      selection.format.setBackground(colour);
      selections.append(selection);
    };
    for (const TextRange& range : m_findRanges) add(range, amber);
    if (m_findCurrent) add(*m_findCurrent, strong);
  }
  setExtraSelections(selections);
}

// ---- Completion ----

void SQLEditor::maybeTriggerCompletion() {
  if (!m_options.completionsProvider) return;
  if (std::exchange(m_suppressAutoOnce, false)) return;
  const QTextCursor cursor = textCursor();
  if (!cursor.hasSelection() && cursor.position() > 0 &&
      WendriftSQL::SQLAutoTrigger::shouldTrigger(WendriftKit::sqlView(m_text), cursor.position())) {
    m_completions->hide();
    QPointer<SQLEditor> self(this);
    m_completionDebounce->schedule([self] {
      if (self) self->requestCompletion();
    });
  } else {
    cancelCompletion();
  }
}

void SQLEditor::requestCompletion() {
  if (!m_options.completionsProvider) {
    m_completions->hide();
    return;
  }
  const std::uint64_t seq = ++m_completionRequestSeq;
  const qsizetype caret = textCursor().position();
  const qsizetype length = m_text.size();
  QPointer<SQLEditor> self(this);
  m_options.completionsProvider(m_text, caret, [self, seq, caret, length](std::optional<WendriftSQL::SQLCompletionResult> result) {
    if (!self || seq != self->m_completionRequestSeq || self->textCursor().position() != caret ||
        self->m_text.size() != length)
      return;
    // Another field of the window holds the keyboard (the find bar's): a list opened now would
    // take its keys.
    const QWidget* focused = QApplication::focusWidget();
    if (focused && focused != self && focused->window() == self->window()) {
      self->m_completions->hide();
      return;
    }
    if (!result || result->items.empty()) {
      self->m_completions->hide();
      return;
    }
    QList<WendriftSQL::SQLCompletionItem> items(result->items.begin(), result->items.end());
    const TextRange range{result->replaceRangeUTF16.start, result->replaceRangeUTF16.length()};
    self->m_completions->show(std::move(items), range, self, self->caretAnchor(range.location));
  });
}

QRect SQLEditor::caretAnchor(qsizetype position) const {
  const QRect local = positionRect(position);
  return QRect(viewport()->mapToGlobal(local.topLeft()), local.size());
}

void SQLEditor::cancelCompletion() {
  m_completionDebounce->cancel();
  ++m_completionRequestSeq;
  m_completions->hide();
}

void SQLEditor::acceptCompletion(const WendriftSQL::SQLCompletionItem& chosen) {
  // A copy: the item is usually one of the panel's, which hiding empties.
  const WendriftSQL::SQLCompletionItem item = chosen;
  const TextRange range = m_completions->replaceRange;
  m_completions->hide();
  // The list may be older than the text: its range must still lie in it.
  if (range.location < 0 || range.length < 0 || range.end() > m_text.size()) return;
  m_suppressAutoOnce = true;
  if (!replaceRange(range.location, range.length, WendriftKit::fromSQLString(item.insertText))) m_suppressAutoOnce = false;
}

}  // namespace Wendrift
