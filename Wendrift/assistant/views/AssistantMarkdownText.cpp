#include "assistant/views/AssistantMarkdownText.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QLabel>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QVBoxLayout>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>

#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

constexpr double kMarkdownBodyPixels = 13;
constexpr double kCodePixels = 12;

struct CmarkDocument {
  cmark_parser* parser = nullptr;
  cmark_node* root = nullptr;
  explicit CmarkDocument(const QString& source) {
    cmark_gfm_core_extensions_ensure_registered();
    // Default options: raw HTML is never passed through by any renderer of ours anyway, and
    // cmark keeps it as html nodes, which are drawn as their text.
    parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
      if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
        cmark_parser_attach_syntax_extension(parser, extension);
      }
    }
    const QByteArray utf8 = source.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), std::size_t(utf8.size()));
    root = cmark_parser_finish(parser);
  }
  ~CmarkDocument() {
    cmark_node_free(root);
    cmark_parser_free(parser);
  }
  CmarkDocument(const CmarkDocument&) = delete;
  CmarkDocument& operator=(const CmarkDocument&) = delete;
};

QString literalOf(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? QString::fromUtf8(text) : QString();
}

QString typeOf(cmark_node* node) { return QString::fromLatin1(cmark_node_get_type_string(node)); }

QFont codeFont(double size) {
  QFont font = ThemeHolder::shared().monoFont(size);
  // Ligatures would draw "->" or "!=" as signs the reply never held.
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

// Walks cmark's tree into a document through one cursor; every text goes in as plain text.
class MarkdownWriter {
 public:
  MarkdownWriter(QTextDocument& document, double fontScale) : m_cursor(&document), m_scale(fontScale) {
    m_base.setFont(systemFont(kMarkdownBodyPixels * fontScale));
    m_base.setForeground(pal().textBody);
  }
  // Writes after what the document holds, as the same writer would have gone on.
  static MarkdownWriter appending(QTextDocument& document, double fontScale) {
    MarkdownWriter writer(document, fontScale);
    writer.m_cursor.movePosition(QTextCursor::End);
    writer.m_started = !document.isEmpty();
    return writer;
  }
  int position() const { return m_cursor.position(); }

  void blocks(cmark_node* first, cmark_node* stop) {
    // One edit: the document lays out what changed once at its end, not after every run of text
    // (and a cursor in an edit measures no line to keep its column).
    QTextCursor edit(m_cursor);
    edit.beginEditBlock();
    for (cmark_node* node = first; node && node != stop; node = cmark_node_next(node)) block(node);
    edit.endEditBlock();
  }

 private:
  // Starts a new block for the next paragraph-like node, except as the very first one.
  void openBlock(QTextBlockFormat format = {}) {
    format.setLeftMargin(m_quoteDepth * 14);
    format.setBottomMargin(6);
    if (m_started) {
      m_cursor.insertBlock(format, m_base);
    } else {
      m_cursor.setBlockFormat(format);
      m_cursor.setBlockCharFormat(m_base);
    }
    m_started = true;
  }

  void block(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        if (!m_inItemFirstParagraph) openBlock();
        m_inItemFirstParagraph = false;
        inlines(node, m_base);
        return;
      case CMARK_NODE_HEADING: {
        openBlock();
        QTextCharFormat format = m_base;
        const int level = cmark_node_get_heading_level(node);
        format.setFontWeight(QFont::Bold);
        format.setFontPointSize(m_base.font().pointSizeF() * (level <= 1 ? 1.35 : level == 2 ? 1.2 : 1.08));
        inlines(node, format);
        return;
      }
      case CMARK_NODE_CODE_BLOCK: {
        openBlock();
        QTextCharFormat format = m_base;
        format.setFont(codeFont(kCodePixels));
        QString code = literalOf(node);
        if (code.endsWith(QLatin1Char('\n'))) code.chop(1);
        const QStringList lines = code.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
          if (i > 0) m_cursor.insertBlock(m_cursor.blockFormat(), format);
          m_cursor.insertText(lines[i], format);
        }
        return;
      }
      case CMARK_NODE_HTML_BLOCK: {
        openBlock();
        QString html = literalOf(node);
        if (html.endsWith(QLatin1Char('\n'))) html.chop(1);
        m_cursor.insertText(html, m_base);
        return;
      }
      case CMARK_NODE_THEMATIC_BREAK: {
        QTextBlockFormat format;
        format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
        openBlock(format);
        return;
      }
      case CMARK_NODE_BLOCK_QUOTE: {
        ++m_quoteDepth;
        const QTextCharFormat outer = m_base;
        m_base.setForeground(pal().textMuted);
        blocks(cmark_node_first_child(node), nullptr);
        m_base = outer;
        --m_quoteDepth;
        return;
      }
      case CMARK_NODE_LIST: {
        QTextListFormat format;
        format.setStyle(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? QTextListFormat::ListDecimal
                                                                           : QTextListFormat::ListDisc);
        format.setIndent((m_list ? m_list->format().indent() : 0) + 1);
        QTextList* outer = m_list;
        QTextList* list = nullptr;
        for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
          openBlock();
          if (!list) {
            list = m_cursor.createList(format);
          } else {
            list->add(m_cursor.block());
          }
          m_list = list;
          if (typeOf(item) == QLatin1String("tasklist")) {
            m_cursor.insertText(cmark_gfm_extensions_get_tasklist_item_checked(item) ? QStringLiteral("\u2611 ")
                                                                                      : QStringLiteral("\u2610 "),
                                m_base);
          }
          m_inItemFirstParagraph = true;
          blocks(cmark_node_first_child(item), nullptr);
          m_inItemFirstParagraph = false;
        }
        m_list = outer;
        return;
      }
      default:
        break;
    }
    if (typeOf(node) == QLatin1String("table")) {
      table(node);
      return;
    }
    // Anything else that holds blocks: its children.
    blocks(cmark_node_first_child(node), nullptr);
  }

  void table(cmark_node* node) {
    int rows = 0;
    const int columns = int(cmark_gfm_extensions_get_table_columns(node));
    for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) ++rows;
    if (rows == 0 || columns <= 0) return;
    openBlock();
    QTextTableFormat format;
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorder(1);
    format.setBorderBrush(pal().border);
    format.setCellPadding(4);
    format.setCellSpacing(0);
    QTextTable* grid = m_cursor.insertTable(rows, columns, format);
    int r = 0;
    for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row), ++r) {
      const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
      QTextCharFormat cell = m_base;
      if (header) cell.setFontWeight(QFont::DemiBold);
      int c = 0;
      for (cmark_node* item = cmark_node_first_child(row); item && c < columns; item = cmark_node_next(item), ++c) {
        m_cursor = grid->cellAt(r, c).firstCursorPosition();
        inlines(item, cell);
      }
    }
    m_cursor = grid->lastCursorPosition();
    m_cursor.movePosition(QTextCursor::NextBlock);
  }

  void inlines(cmark_node* parent, const QTextCharFormat& format) {
    for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) inlineNode(node, format);
  }

  void inlineNode(cmark_node* node, const QTextCharFormat& format) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:  // raw HTML reads as the text it is
        m_cursor.insertText(literalOf(node), format);
        return;
      case CMARK_NODE_SOFTBREAK:
        m_cursor.insertText(QStringLiteral(" "), format);
        return;
      case CMARK_NODE_LINEBREAK:
        m_cursor.insertText(QString(QChar::LineSeparator), format);
        return;
      case CMARK_NODE_CODE: {
        QTextCharFormat code = format;
        code.setFont(codeFont(kCodePixels * m_scale));
        code.setForeground(pal().sqlText);
        m_cursor.insertText(literalOf(node), code);
        return;
      }
      case CMARK_NODE_EMPH: {
        QTextCharFormat inner = format;
        inner.setFontItalic(true);
        inlines(node, inner);
        return;
      }
      case CMARK_NODE_STRONG: {
        QTextCharFormat inner = format;
        inner.setFontWeight(QFont::Bold);
        inlines(node, inner);
        return;
      }
      case CMARK_NODE_LINK: {
        const QString url = QString::fromUtf8(cmark_node_get_url(node));
        QTextCharFormat link = format;
        link.setAnchor(true);
        link.setAnchorHref(url);
        link.setToolTip(url);
        link.setForeground(ThemeHolder::shared().highlightColor(&Palette::accent));
        link.setFontUnderline(true);
        inlines(node, link);
        return;
      }
      case CMARK_NODE_IMAGE: {
        // Nothing is fetched: the image is its description and where it would come from.
        QString alt;
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) alt += literalOf(child);
        const QString url = QString::fromUtf8(cmark_node_get_url(node));
        QTextCharFormat image = format;
        image.setForeground(pal().textMuted);
        image.setToolTip(url);
        m_cursor.insertText(QStringLiteral("[") + (alt.isEmpty() ? QStringLiteral("image") : alt) + QStringLiteral("] (") + url +
                                QStringLiteral(")"),
                            image);
        return;
      }
      default:
        break;
    }
    if (typeOf(node) == QLatin1String("strikethrough")) {
      QTextCharFormat inner = format;
      inner.setFontStrikeOut(true);
      inlines(node, inner);
      return;
    }
    inlines(node, format);
  }

  QTextCursor m_cursor;
  double m_scale;
  QTextCharFormat m_base;
  QTextList* m_list = nullptr;
  int m_quoteDepth = 0;
  bool m_started = false;
  bool m_inItemFirstParagraph = false;
};

bool isCodeBlock(cmark_node* node) { return cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK; }

QString codeBlockText(cmark_node* node) {
  QString code = literalOf(node);
  if (code.endsWith(QLatin1Char('\n'))) code.chop(1);
  return code;
}

constexpr int kMarkdownBoxViews = 24;

// A read-only text as tall as its document at its width; it loads nothing and follows no link
// by itself.
class MarkdownProse : public QTextBrowser {
 public:
  explicit MarkdownProse(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
  }
  QVariant loadResource(int, const QUrl&) override { return {}; }
  // Emptied of what it showed, for a view that fills it again.
  void reset() {
    QObject::disconnect(this, &QTextBrowser::anchorClicked, nullptr, nullptr);
    clear();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    m_measuredRevision = -1;
    m_measuredHeights.clear();
  }
  bool hasHeightForWidth() const override { return true; }
  // Layouts ask this many times a pass; a copy laid out at each width would make a long reply's
  // every delta cost seconds, so the answer is kept until the width or the text changes.
  int heightForWidth(int width) const override {
    const int revision = document()->revision();
    if (revision != m_measuredRevision || document()->defaultFont() != m_measuredFont) {
      m_measuredRevision = revision;
      m_measuredFont = document()->defaultFont();
      m_measuredHeights.clear();
    }
    // Kept by width: the layouts of a long transcript ask at a few widths in one pass, and a
    // single answer kept would clone and lay out the text again at each.
    if (const auto found = m_measuredHeights.constFind(width); found != m_measuredHeights.cend()) return *found;
    int height = 0;
    // Laid out at that width already (the view's own width): its own layout answers, and it
    // redoes only what changed, so a streamed delta costs what it adds.
    if (qFuzzyCompare(document()->textWidth(), qreal(width)) && width == viewport()->width()) {
      height = int(std::ceil(document()->size().height()));
    } else {
      std::unique_ptr<QTextDocument> copy(document()->clone());
      copy->setTextWidth(width);
      height = int(std::ceil(copy->size().height()));
    }
    if (m_measuredHeights.size() > 8) m_measuredHeights.clear();
    m_measuredHeights.insert(width, height);
    return height;
  }
  QSize sizeHint() const override {
    const int width = this->width() > 0 ? this->width() : 360;
    return QSize(width, heightForWidth(width));
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextBrowser::resizeEvent(event);
    updateGeometry();
  }
  void wheelEvent(QWheelEvent* event) override { event->ignore(); }

 private:
  mutable int m_measuredRevision = -1;
  mutable QFont m_measuredFont;
  mutable QHash<int, int> m_measuredHeights;
};

// Text views a pool keeps at most: enough for the replies a few pages of scrolling put to sleep.
constexpr int kMarkdownPooledViews = 32;

// The copy button: "doc.on.doc", then a check in the success colour for 1.2 s.
class CodeCopyButton : public QAbstractButton {
 public:
  CodeCopyButton(const WendCodeBlock& block, QWidget* parent) : QAbstractButton(parent), m_block(block) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Copy code"));
    setAttribute(Qt::WA_Hover);
  }
  QSize sizeHint() const override {
    const int side = int(std::ceil(symbolSide(11 * scale()))) + 12;
    return QSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette& colours = pal();
    if (underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(colours.isLight ? QColor(0, 0, 0, int(0.105 * 255)) : QColor(255, 255, 255, int(0.07 * 255)));
      painter.drawPath(roundedPath(QRectF(rect()), 5));
    }
    const double side = symbolSide(11 * scale());
    paintSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                m_block.isCopied() ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), side,
                m_block.isCopied() ? colours.successText : colours.textMuted);
  }

 private:
  const WendCodeBlock& m_block;
};

// How a text view of the column wraps its document, for the documents that stand in for it.
const QTextOption& markdownProseTextOption() {
  static const QTextOption option = [] {
    const MarkdownProse probe(nullptr);
    return probe.document()->defaultTextOption();
  }();
  return option;
}

// Where a code block's parts stand, as a block laid out off screen places them at a scale: what
// it adds around its code's text view (its frame, header and rule), its header, the language
// label and the copy button in it (the button kept from the right edge), and the code view's top
// left. Only their widths change with the block's.
struct CodeBlockParts {
  int chrome = 0;
  QRect header;
  QRect label;
  QRect copy;
  int copyFromRight = 0;
  QRect rule;
  QPoint code;
};

const CodeBlockParts& codeBlockParts() {
  static double measuredScale = -1;
  static CodeBlockParts parts;
  if (measuredScale != scale()) {
    constexpr int kWidth = 300;
    WendCodeBlock probe(QStringLiteral("x"), std::nullopt);
    const int height = probe.layout()->totalHeightForWidth(kWidth);
    parts.chrome = height - probe.codeView()->heightForWidth(kWidth - 2);
    // Placed as its layout places a shown block's parts.
    probe.layout()->setGeometry(QRect(0, 0, kWidth, height));
    auto* header = probe.findChild<QWidget*>(QStringLiteral("codeBlockHeader"));
    header->layout()->setGeometry(QRect(QPoint(), header->size()));
    parts.header = header->geometry();
    parts.label = header->findChild<QLabel*>()->geometry().translated(parts.header.topLeft());
    parts.copy = header->findChild<QAbstractButton*>()->geometry().translated(parts.header.topLeft());
    parts.copyFromRight = kWidth - parts.copy.x();
    parts.code = probe.codeView()->geometry().topLeft();
    parts.rule = QRect(parts.header.x(), parts.header.bottom() + 1, parts.header.width(), parts.code.y() - parts.header.bottom() - 1);
    measuredScale = scale();
  }
  return parts;
}

int codeBlockChrome() { return codeBlockParts().chrome; }

// The view's column: its items top to bottom, each as tall as it is at the column's width. A box
// layout given less room than its items need squeezes every one of them, and stretches them back
// once given more: a delta's new text is laid out in the column before the row around it has
// grown, so each frame of a long streamed reply moved and resized each of its text views twice.
// This column never squeezes or stretches; an item beyond a column not yet grown is placed all
// the same, and the column grows under it before anything paints.
class MarkdownColumnLayout : public QLayout {
 public:
  explicit MarkdownColumnLayout(QWidget* parent) : QLayout(parent) {}
  ~MarkdownColumnLayout() override {
    for (QLayoutItem* item : std::as_const(m_items)) delete item;
  }
  void insertWidget(int index, QWidget* widget) {
    addWidget(widget);
    m_items.move(m_items.size() - 1, std::clamp<qsizetype>(index, 0, m_items.size() - 1));
  }

  void addItem(QLayoutItem* item) override {
    m_items.append(item);
    invalidate();
  }
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
  }
  void invalidate() override {
    m_hfwWidth = -1;
    QLayout::invalidate();
  }
  Qt::Orientations expandingDirections() const override {
    Qt::Orientations directions;
    for (const QLayoutItem* item : m_items)
      if (!item->isEmpty()) directions |= item->expandingDirections();
    return directions;
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (width != m_hfwWidth) {
      const QMargins margins = contentsMargins();
      const int inner = width - margins.left() - margins.right();
      m_hfw = margins.top() + margins.bottom() + stacked([inner](const QLayoutItem& item) { return heightAt(item, inner); });
      m_hfwWidth = width;
    }
    return m_hfw;
  }
  QSize sizeHint() const override { return measured([](const QLayoutItem& item) { return item.sizeHint(); }); }
  QSize minimumSize() const override { return measured([](const QLayoutItem& item) { return item.minimumSize(); }); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.top();
    bool first = true;
    for (QLayoutItem* item : std::as_const(m_items)) {
      if (item->isEmpty()) continue;
      if (!first) y += spacing();
      first = false;
      const int width = std::clamp(area.width(), item->minimumSize().width(), item->maximumSize().width());
      const int height = heightAt(*item, width);
      item->setGeometry(QRect(area.left(), y, width, height));
      y += height;
    }
  }

 private:
  static int heightAt(const QLayoutItem& item, int width) {
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
  }
  template <class Height>
  int stacked(Height&& height) const {
    int total = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
      if (item->isEmpty()) continue;
      total += height(*item);
      ++shown;
    }
    return total + std::max(0, shown - 1) * spacing();
  }
  template <class Size>
  QSize measured(Size&& size) const {
    int width = 0;
    for (const QLayoutItem* item : m_items)
      if (!item->isEmpty()) width = std::max(width, size(*item).width());
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(),
                 stacked([&size](const QLayoutItem& item) { return size(item).height(); }) + margins.top() + margins.bottom());
  }

  QList<QLayoutItem*> m_items;
  mutable int m_hfwWidth = -1;
  mutable int m_hfw = 0;
};

// What decides a sleeping reply's height: its text, how it is drawn and the width it has.
struct SleptHeightKey {
  QString text;
  QString paletteID;
  double fontScale = 1;
  QString fontKey;
  int width = 0;
  bool operator==(const SleptHeightKey&) const = default;
};

size_t qHash(const SleptHeightKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.text, key.paletteID, key.fontScale, key.fontKey, key.width);
}

// The heights sleeping replies were measured at, shared by every view: a transcript built again
// (its chat shown again, the panel opened again) would otherwise parse and lay out each of its
// hundreds of sleeping replies anew. The texts are shared with the messages that hold them.
QHash<SleptHeightKey, int>& sleptHeightCache() {
  static QHash<SleptHeightKey, int> cache;
  return cache;
}
constexpr qsizetype kSleptHeightCacheLimit = 20000;

}  // namespace

// The sleeping view's one item in its column: as tall as its widgets would be at the width asked.
class AssistantMarkdownView::Sleeper : public QLayoutItem {
 public:
  explicit Sleeper(const AssistantMarkdownView& view) : m_view(view) {}
  QSize sizeHint() const override { return {0, m_view.sleepingHeight()}; }
  QSize minimumSize() const override { return {0, 0}; }
  QSize maximumSize() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  void setGeometry(const QRect& rect) override { m_rect = rect; }
  QRect geometry() const override { return m_rect; }
  bool isEmpty() const override { return false; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return m_view.sleepingHeight(); }

 private:
  const AssistantMarkdownView& m_view;
  QRect m_rect;
};

// A part of a sleeping reply as its widget would draw it: a run of prose, or a code block with its
// language and the runs that colour it once the highlighter answers.
struct AssistantMarkdownView::Painted {
  bool code = false;
  QTextDocument document;
  QString source;
  std::optional<QString> language;
  std::optional<QList<PrismRun>> runs;
  WendriftKit::ScopedTask highlight;
  bool shapedKept = false;
  QString keyOfCode() const { return language.value_or(QString()) + QChar(0x0001) + source; }
};

namespace {

// `event` again for `target`, at the same place on the screen.
QMouseEvent relayedMouseEvent(const QWidget& owner, QWidget& target, const QMouseEvent& event) {
  const QPointF local = target.mapFrom(&owner, event.position());
  return QMouseEvent(event.type(), local, local, event.globalPosition(), event.button(), event.buttons(),
                     event.modifiers(), event.pointingDevice());
}

}  // namespace

bool ChatPressRelay::press(QWidget& owner, QMouseEvent* event) {
  QWidget* target = owner.childAt(event->position().toPoint());
  if (!target) return false;
  m_target = target;
  QMouseEvent relayed = relayedMouseEvent(owner, *target, *event);
  QCoreApplication::sendEvent(target, &relayed);
  event->setAccepted(relayed.isAccepted());
  return true;
}

bool ChatPressRelay::relay(QWidget& owner, QMouseEvent* event) {
  if (!m_target) return false;
  QPointer<QWidget> target = m_target;
  if (event->type() == QEvent::MouseButtonRelease && event->buttons() == Qt::NoButton) m_target = nullptr;
  QMouseEvent relayed = relayedMouseEvent(owner, *target, *event);
  QCoreApplication::sendEvent(target, &relayed);
  event->setAccepted(relayed.isAccepted());
  return true;
}

bool ChatPressRelay::contextMenu(QWidget& owner, QContextMenuEvent* event) {
  QWidget* target = owner.childAt(event->pos());
  if (!target) return false;
  QContextMenuEvent relayed(event->reason(), target->mapFrom(&owner, event->pos()), event->globalPos(), event->modifiers());
  QCoreApplication::sendEvent(target, &relayed);
  event->setAccepted(relayed.isAccepted());
  return true;
}

MarkdownProsePool::MarkdownProsePool(QWidget* parent) : QWidget(parent) { hide(); }

QTextBrowser* MarkdownProsePool::take(QWidget* parent) {
  if (m_kept.isEmpty()) return nullptr;
  QTextBrowser* view = m_kept.takeLast();
  view->setParent(parent);
  return view;
}

bool MarkdownProsePool::give(QTextBrowser* view) {
  if (m_kept.size() >= kMarkdownPooledViews) return false;
  view->hide();
  view->setParent(this);
  static_cast<MarkdownProse*>(view)->reset();
  m_kept.append(view);
  return true;
}

bool markdownLinkMayOpen(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                           scheme == QLatin1String("mailto"));
}

void renderMarkdown(QTextDocument& document, const QString& source, double fontScale) {
  document.clear();
  CmarkDocument parsed(source);
  MarkdownWriter(document, fontScale).blocks(cmark_node_first_child(parsed.root), nullptr);
}

QColor prismTokenColor(const QString& cls) {
  static const QHash<QString, QColor Palette::*> slots = [] {
    QHash<QString, QColor Palette::*> map;
    for (const char* name : {"keyword", "boolean", "important", "atrule", "selector", "doctype", "tag"})
      map.insert(QString::fromLatin1(name), &Palette::sqlKeyword);
    for (const char* name : {"function", "function-variable", "method", "class-name", "builtin", "macro", "namespace"})
      map.insert(QString::fromLatin1(name), &Palette::sqlFunction);
    for (const char* name : {"string", "char", "attr-value", "regex", "url", "template-string", "symbol"})
      map.insert(QString::fromLatin1(name), &Palette::sqlString);
    for (const char* name : {"number", "constant", "unit"}) map.insert(QString::fromLatin1(name), &Palette::sqlNumber);
    for (const char* name : {"comment", "prolog", "cdata"}) map.insert(QString::fromLatin1(name), &Palette::sqlComment);
    return map;
  }();
  const auto slot = slots.value(cls, &Palette::text);
  return pal().*slot;
}

// A code block's rounded frame in a `size` box at the painter's origin, drawn from `tile`, its
// corners (made again when the theme's colours change).
void paintCodeBlockFrame(QPainter& painter, QSize size, qreal pixelRatio, CodeFrameTile& tile) {
  const Palette& colours = pal();
  const auto frame = [&colours](QPainter& painter, const QRectF& rect) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF inset = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(inset, 8), colours.inputBgDark);
    strokeRounded(painter, inset, 8, colours.border);
  };
  // The frame drawn whole is a path as tall as the block, whose many spans the raster engine
  // hands to its thread pool at every paint, and a streamed reply paints its code blocks at every
  // frame as the view follows its end. So the frame is drawn once into a tile of its corners,
  // which the block is laid out from: the straight edges and the inside repeat one row or column
  // of it, the same pixels. `kFrameCorner` is how far the 8-point corner (inset half a point, its
  // stroke another half) reaches.
  constexpr int kFrameCorner = 9;
  constexpr int kFrameTile = 2 * kFrameCorner + 1;
  const int width = size.width();
  const int height = size.height();
  if (pixelRatio != 1 || width < kFrameTile || height < kFrameTile) {
    painter.save();
    frame(painter, QRectF(QPointF(), QSizeF(size)));
    painter.restore();
    return;
  }
  if (tile.image.isNull() || tile.fill != colours.inputBgDark || tile.border != colours.border) {
    QImage image(kFrameTile, kFrameTile, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter tilePainter(&image);
    frame(tilePainter, QRectF(image.rect()));
    tilePainter.end();
    tile.image = image;
    tile.fill = colours.inputBgDark;
    tile.border = colours.border;
  }
  const int xs[] = {0, kFrameCorner, width - kFrameCorner};
  const int ys[] = {0, kFrameCorner, height - kFrameCorner};
  const int widths[] = {kFrameCorner, width - 2 * kFrameCorner, kFrameCorner};
  const int heights[] = {kFrameCorner, height - 2 * kFrameCorner, kFrameCorner};
  const int from[] = {0, kFrameCorner, kFrameCorner + 1};
  const int spans[] = {kFrameCorner, 1, kFrameCorner};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const QRect target(xs[column], ys[row], widths[column], heights[row]);
      if (row == 1 && column == 1) {
        painter.fillRect(target, colours.inputBgDark);
      } else {
        painter.drawImage(target, tile.image, QRect(from[column], from[row], spans[column], spans[row]));
      }
    }
  }
}

WendCodeBlock::WendCodeBlock(QString code, std::optional<QString> language, QWidget* parent)
    : QWidget(parent), m_code(std::move(code)), m_language(std::move(language)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("codeBlockHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 3, 4, 3);
  row->setSpacing(6);
  m_label = new QLabel(languageLabel(), header);
  m_label->setTextFormat(Qt::PlainText);
  row->addWidget(m_label);
  // However narrow the block, the language and the copy button keep 8 points between them
  // beside the row's two gaps; a box layout leaves out one gap next to a spacer, so it is added.
  row->addSpacerItem(new QSpacerItem(8 + row->spacing(), 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
  auto* copy = new CodeCopyButton(*this, header);
  connect(copy, &QAbstractButton::clicked, this, [this] { copyCode(); });
  m_copy = copy;
  row->addWidget(copy);
  column->addWidget(header);
  m_rule = new QWidget(this);
  m_rule->setFixedHeight(1);
  column->addWidget(m_rule);
  m_view = new MarkdownProse(this);
  m_view->document()->setDocumentMargin(10);
  m_view->setLineWrapMode(QTextEdit::WidgetWidth);
  column->addWidget(m_view);
  onThemeChange(this, [this] { restyle(); });
  restyle();
  highlight();
}

QString WendCodeBlock::languageLabel() const {
  const QString label = m_language.value_or(QString());
  return (label.isEmpty() ? QStringLiteral("code") : label).toUpper();
}

void WendCodeBlock::setCode(const QString& code) {
  if (code == m_code) return;
  m_code = code;
  redraw();
  highlight();
}

void WendCodeBlock::highlight() {
  QPointer<WendCodeBlock> self(this);
  auto task = [](QPointer<WendCodeBlock> self, QString code, std::optional<QString> language) -> WendriftKit::Task<void> {
    PrismAnswer answer = co_await PrismHighlighter::shared().tokenize(code, language);
    if (!self) co_return;
    self->m_runs = std::move(answer.runs);
    self->redraw();
  };
  m_highlight = task(self, m_code, m_language);
}

void WendCodeBlock::redraw() {
  fillCodeDocument(*m_view->document(), m_code, m_runs);
  m_view->updateGeometry();
}

void WendCodeBlock::setRuns(QList<PrismRun> runs) {
  m_runs = std::move(runs);
  redraw();
}

void keepShapedText(QTextDocument& document) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    if (QTextLayout* layout = block.layout()) layout->setCacheEnabled(true);
}

void fillCodeDocument(QTextDocument& target, const QString& code, const std::optional<QList<PrismRun>>& runs) {
  const Palette& colours = pal();
  QTextDocument* document = &target;
  document->clear();
  QTextCursor cursor(document);
  // One edit: laid out once at its end rather than after each of the code's many runs.
  cursor.beginEditBlock();
  QTextCharFormat format;
  format.setFont(codeFont(kCodePixels));
  qsizetype at = 0;
  if (runs) {
    // Runs of an earlier text colour only what still reads the same.
    for (const PrismRun& run : *runs) {
      if (run.s.isEmpty()) continue;
      if (QStringView(code).mid(at, run.s.size()) != run.s) break;
      format.setForeground(prismTokenColor(run.t));
      cursor.insertText(run.s, format);
      at += run.s.size();
    }
  }
  if (at < code.size()) {
    format.setForeground(runs ? colours.text : colours.sqlText);
    cursor.insertText(code.mid(at), format);
  }
  cursor.endEditBlock();
}

void WendCodeBlock::copyCode() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(m_code);
  m_copied = true;
  m_copy->update();
  // The mark clears 1.2 s after the first of quick repeated clicks.
  if (m_copiedResetPending) return;
  m_copiedResetPending = true;
  m_copiedReset = KitTiming::after(std::chrono::milliseconds(1200), this, [this] {
    m_copiedResetPending = false;
    m_copied = false;
    m_copy->update();
  });
}

void WendCodeBlock::restyle() {
  const Palette& colours = pal();
  QFont label = ThemeHolder::shared().monoFont(9.5, QFont::DemiBold);
  m_label->setFont(label);
  QPalette palette = m_label->palette();
  palette.setColor(QPalette::WindowText, colours.textMuted2);
  m_label->setPalette(palette);
  if (QWidget* header = findChild<QWidget*>(QStringLiteral("codeBlockHeader"))) {
    QPalette fill = header->palette();
    fill.setColor(QPalette::Window, colours.headerBg);
    header->setPalette(fill);
    header->setAutoFillBackground(true);
  }
  QPalette rule = m_rule->palette();
  rule.setColor(QPalette::Window, colours.border);
  m_rule->setPalette(rule);
  m_rule->setAutoFillBackground(true);
  redraw();
  update();
}

void WendCodeBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintCodeBlockFrame(painter, size(), devicePixelRatioF(), m_frameTile);
}

AssistantMarkdownView::AssistantMarkdownView(QWidget* parent) : QWidget(parent) {
  m_column = new MarkdownColumnLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(8);

  openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  onThemeChange(this, [this] {
    if (m_drawn) rebuild();
    m_sleptHeights.clear();
    clearPainting();
    if (!m_awake) {
      update();
      m_column->invalidate();
      updateGeometry();
    }
  });
}

void AssistantMarkdownView::setAwake(bool awake) {
  if (awake == m_awake || (!awake && isHeld())) return;
  m_awake = awake;
  if (awake) {
    m_column->removeItem(m_sleeper);
    delete m_sleeper;
    m_sleeper = nullptr;
    // The code blocks it builds take the colours already drawn, not the plain ones first.
    m_keptRuns.clear();
    for (const auto& part : m_painted)
      if (part->code && part->runs) m_keptRuns.insert(part->keyOfCode(), *part->runs);
    clearPainting();
    rebuild();
    m_keptRuns.clear();
    return;
  }
  clearWidgets(true);
  m_drawn = false;
  m_sleeper = new Sleeper(*this);
  m_column->addItem(m_sleeper);
  // The heights measured before it woke still hold unless its text changed meanwhile (which
  // forgets them): a row scrolled past and back is not measured again.
  updateGeometry();
}

bool AssistantMarkdownView::isHeld() const {
  for (const QTextBrowser* prose : m_prose)
    if (prose->textCursor().hasSelection()) return true;
  for (const WendCodeBlock* block : m_blocks)
    if (block->codeView()->textCursor().hasSelection()) return true;
  return false;
}

void AssistantMarkdownView::setExpectedWidth(int width) {
  if (width == m_expectedWidth) return;
  m_expectedWidth = width;
  if (m_awake) return;
  m_column->invalidate();
  updateGeometry();
}

int AssistantMarkdownView::sleepingHeight() const {
  const int width = m_expectedWidth;
  if (width < 0) return 0;
  if (const auto found = m_sleptHeights.constFind(width); found != m_sleptHeights.cend()) return *found;
  const SleptHeightKey key{m_content.text, m_content.paletteID, m_content.fontScale,
                            font().key() + u'|' + codeFont(kCodePixels).key(), width};
  if (const auto found = sleptHeightCache().constFind(key); found != sleptHeightCache().cend()) {
    if (m_sleptHeights.size() > 8) m_sleptHeights.clear();
    m_sleptHeights.insert(width, *found);
    return *found;
  }
  // The same documents the widgets would hold, at the widths they would have: a text view per run
  // of blocks between code blocks, a code block's text inside its frame, 8 points between them.
  const QFont font = this->font();
  const auto prepare = [&font](QTextDocument& document, double margin) {
    document.setDefaultFont(font);
    document.setDefaultTextOption(markdownProseTextOption());
    document.setDocumentMargin(margin);
  };
  const auto heightAt = [](QTextDocument& document, int at) {
    document.setTextWidth(at);
    return int(std::ceil(document.size().height()));
  };
  CmarkDocument parsed(m_content.text);
  int height = 0;
  int items = 0;
  std::unique_ptr<QTextDocument> prose;
  std::optional<MarkdownWriter> writer;
  const auto endProse = [&] {
    if (!prose) return;
    writer.reset();
    height += heightAt(*prose, width);
    ++items;
    prose.reset();
  };
  for (cmark_node* node = cmark_node_first_child(parsed.root); node; node = cmark_node_next(node)) {
    if (isCodeBlock(node)) {
      endProse();
      QTextDocument block;
      prepare(block, 10);
      QTextCharFormat format;
      format.setFont(codeFont(kCodePixels));
      QTextCursor(&block).insertText(codeBlockText(node), format);
      height += codeBlockChrome() + heightAt(block, width - 2);
      ++items;
      continue;
    }
    if (!prose) {
      prose = std::make_unique<QTextDocument>();
      prepare(*prose, 0);
      writer.emplace(*prose, m_content.fontScale);
    }
    writer->blocks(node, cmark_node_next(node));
  }
  endProse();
  if (items > 1) height += 8 * (items - 1);
  if (m_sleptHeights.size() > 8) m_sleptHeights.clear();
  m_sleptHeights.insert(width, height);
  if (sleptHeightCache().size() >= kSleptHeightCacheLimit) sleptHeightCache().clear();
  sleptHeightCache().insert(key, height);
  return height;
}

// The views far from what shows that still hold the documents they draw asleep, the longest far
// first, each with what its documents are reckoned to cost: a document's fixed part and its
// characters' layout. Never destroyed, so a view outliving the program's statics finds it.
struct AssistantMarkdownView::FarPaintings {
  static constexpr std::size_t kDocumentBytes = 16 * 1024;
  static constexpr std::size_t kCharacterBytes = 96;
  std::list<AssistantMarkdownView*> order;
  QHash<AssistantMarkdownView*, std::pair<std::list<AssistantMarkdownView*>::iterator, std::size_t>> entries;
  std::size_t bytes = 0;
  std::size_t budget = 16 * 1024 * 1024;

  static FarPaintings& shared() {
    static auto* far = new FarPaintings;
    return *far;
  }
  void keep(AssistantMarkdownView* view) {
    if (entries.contains(view)) return;
    std::size_t cost = 0;
    for (const auto& part : view->m_painted) cost += kDocumentBytes + kCharacterBytes * std::size_t(part->document.characterCount());
    order.push_back(view);
    entries.insert(view, {std::prev(order.end()), cost});
    bytes += cost;
    trim();
  }
  void forget(AssistantMarkdownView* view) {
    const auto found = entries.constFind(view);
    if (found == entries.cend()) return;
    bytes -= found->second;
    order.erase(found->first);
    entries.erase(found);
  }
  void trim() {
    while (bytes > budget && !order.empty()) order.front()->clearPainting();
  }
};

std::size_t AssistantMarkdownView::setFarPaintingBudget(std::size_t bytes) {
  FarPaintings& far = FarPaintings::shared();
  const std::size_t before = std::exchange(far.budget, bytes);
  far.trim();
  return before;
}

AssistantMarkdownView::~AssistantMarkdownView() { FarPaintings::shared().forget(this); }

bool AssistantMarkdownView::isColoured() const {
  for (const auto& part : m_painted)
    if (part->code && !part->runs) return false;
  for (const WendCodeBlock* block : m_blocks)
    if (!block->runs()) return false;
  return true;
}

void AssistantMarkdownView::releasePainting() {
  if (!m_painted.empty()) FarPaintings::shared().keep(this);
}

void AssistantMarkdownView::clearPainting() {
  FarPaintings::shared().forget(this);
  m_painted.clear();
}

void AssistantMarkdownView::makePainted() {
  ++m_paintedGeneration;
  // The documents its widgets would hold: the same fonts, wrapping and margins.
  CmarkDocument parsed(m_content.text);
  Painted* prose = nullptr;
  std::optional<MarkdownWriter> writer;
  for (cmark_node* node = cmark_node_first_child(parsed.root); node; node = cmark_node_next(node)) {
    if (isCodeBlock(node)) {
      writer.reset();
      prose = nullptr;
      auto part = std::make_unique<Painted>();
      part->code = true;
      part->source = codeBlockText(node);
      const char* info = cmark_node_get_fence_info(node);
      const QString language = info ? QString::fromUtf8(info).trimmed().section(QLatin1Char(' '), 0, 0) : QString();
      if (!language.isEmpty()) part->language = language;
      part->document.setDefaultFont(font());
      part->document.setDefaultTextOption(markdownProseTextOption());
      part->document.setDocumentMargin(10);
      fillCodeDocument(part->document, part->source, std::nullopt);
      // Coloured as the block would be once the highlighter answers (it keeps what it answered),
      // unless what is drawn was made again meanwhile.
      QPointer<AssistantMarkdownView> self(this);
      auto colour = [](QPointer<AssistantMarkdownView> self, int generation, std::size_t index, QString code,
                       std::optional<QString> language) -> WendriftKit::Task<void> {
        PrismAnswer answer = co_await PrismHighlighter::shared().tokenize(code, language);
        if (!self || self->m_paintedGeneration != generation || index >= self->m_painted.size()) co_return;
        Painted& painted = *self->m_painted[index];
        painted.runs = std::move(answer.runs);
        fillCodeDocument(painted.document, painted.source, painted.runs);
        painted.shapedKept = false;
        self->update();
      };
      part->highlight = colour(self, m_paintedGeneration, m_painted.size(), part->source, part->language);
      m_painted.push_back(std::move(part));
      continue;
    }
    if (!prose) {
      auto part = std::make_unique<Painted>();
      part->document.setDefaultFont(font());
      part->document.setDefaultTextOption(markdownProseTextOption());
      part->document.setDocumentMargin(0);
      prose = part.get();
      m_painted.push_back(std::move(part));
      writer.emplace(prose->document, m_content.fontScale);
    }
    writer->blocks(node, cmark_node_next(node));
  }
}

void AssistantMarkdownView::paintEvent(QPaintEvent* event) {
  if (m_awake || !paintsAsleep()) return;
  if (m_painted.empty())
    makePainted();
  else
    FarPaintings::shared().forget(this);
  QPainter painter(this);
  painter.setClipRect(event->rect(), Qt::IntersectClip);
  const Palette& colours = pal();
  const CodeBlockParts& parts = codeBlockParts();
  // Documents drawn as a text view draws its own, with the view's palette for what the text
  // leaves to it (list marks, rules).
  const auto drawDocument = [&](QTextDocument& document, QPoint at) {
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.clip = QRectF(event->rect().translated(-at));
    painter.save();
    painter.translate(at);
    document.documentLayout()->draw(&painter, context);
    painter.restore();
  };
  static CodeFrameTile frameTile;
  int y = 0;
  for (const auto& part : m_painted) {
    const int textWidth = part->code ? width() - 2 : width();
    // Its blocks made by now: drawn again as the transcript scrolls, each keeps its shaped text.
    if (!part->shapedKept) {
      keepShapedText(part->document);
      part->shapedKept = true;
    }
    if (!qFuzzyCompare(part->document.textWidth(), qreal(textWidth))) part->document.setTextWidth(textWidth);
    const int textHeight = int(std::ceil(part->document.size().height()));
    const int height = part->code ? parts.chrome + textHeight : textHeight;
    const QRect box(0, y, width(), height);
    y += height + 8;
    if (!box.intersects(event->rect())) continue;
    if (!part->code) {
      drawDocument(part->document, box.topLeft());
      continue;
    }
    // The block as its widgets draw it: frame, header, language, copy button, rule, code.
    painter.save();
    painter.translate(box.topLeft());
    paintCodeBlockFrame(painter, box.size(), devicePixelRatioF(), frameTile);
    painter.fillRect(QRect(parts.header.x(), parts.header.y(), width() - 2 * parts.header.x(), parts.header.height()),
                     colours.headerBg);
    painter.setFont(ThemeHolder::shared().monoFont(9.5, QFont::DemiBold));
    painter.setPen(colours.textMuted2);
    const QString label = (part->language.value_or(QString()).isEmpty() ? QStringLiteral("code") : *part->language).toUpper();
    painter.drawText(QRect(parts.label.x(), parts.label.y(), width(), parts.label.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic, label);
    const QRect copy(width() - parts.copyFromRight, parts.copy.y(), parts.copy.width(), parts.copy.height());
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = symbolSide(11 * scale());
    paintSymbol(painter, QRectF(copy.x() + (copy.width() - side) / 2, copy.y() + (copy.height() - side) / 2, side, side),
                QStringLiteral("doc.on.doc"), side, colours.textMuted);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(parts.rule.x(), parts.rule.y(), width() - 2 * parts.rule.x(), parts.rule.height()), colours.border);
    painter.restore();
    drawDocument(part->document, box.topLeft() + parts.code);
  }
}

bool AssistantMarkdownView::wakeForInput() {
  if (m_awake) return true;
  if (!paintsAsleep()) return false;
  setAwake(true);
  return m_awake;
}

void AssistantMarkdownView::enterEvent(QEnterEvent* event) {
  // Over a link the pointer shows the hand and the link its address, as the text view does.
  wakeForInput();
  QWidget::enterEvent(event);
}

void AssistantMarkdownView::mousePressEvent(QMouseEvent* event) {
  if (!m_awake && wakeForInput() && m_press.press(*this, event)) return;
  QWidget::mousePressEvent(event);
}

void AssistantMarkdownView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_press.relay(*this, event)) QWidget::mouseMoveEvent(event);
}

void AssistantMarkdownView::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_press.relay(*this, event)) QWidget::mouseReleaseEvent(event);
}

void AssistantMarkdownView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!m_press.relay(*this, event)) QWidget::mouseDoubleClickEvent(event);
}

void AssistantMarkdownView::contextMenuEvent(QContextMenuEvent* event) {
  if (!m_awake && wakeForInput() && ChatPressRelay::contextMenu(*this, event)) return;
  QWidget::contextMenuEvent(event);
}

void AssistantMarkdownView::setContent(const AssistantMarkdownText& text) {
  if (!m_awake) {
    if (text == m_content) return;
    m_content = text;
    m_sleptHeights.clear();
    clearPainting();
    update();
    m_column->invalidate();
    updateGeometry();
    return;
  }
  if (m_drawn && text == m_content) return;
  m_sleptHeights.clear();
  // A streamed reply only grows: the blocks before its last one stay as drawn, and only the text
  // from the last block on is read and drawn again.
  const bool grows = m_drawn && text.paletteID == m_content.paletteID && text.fontScale == m_content.fontScale &&
                     text.text.startsWith(m_content.text);
  m_content = text;
  if (grows) {
    ++m_rebuilds;
    renderTail();
  } else {
    rebuild();
  }
}

void AssistantMarkdownView::rebuild() {
  m_drawn = true;
  ++m_rebuilds;
  clearWidgets();
  renderTail();
}

void AssistantMarkdownView::clearWidgets(bool deleteNow) {
  // Falling asleep the widgets go at once: nothing of theirs is on the stack then (the view is
  // screens away from what shows), and each one left to a later turn is one more posted event
  // that every pass over the queue, such as the transcript's layout settling, reads again.
  for (qsizetype at = 0; at < m_widgets.size(); ++at) {
    QWidget* widget = m_widgets[at];
    m_column->removeWidget(widget);
    widget->hide();
    // The boxed ones go with their boxes, but for text views the pool keeps.
    if (!deleteNow) {
      widget->deleteLater();
    } else if (m_pool && !qobject_cast<WendCodeBlock*>(widget) && m_pool->give(static_cast<QTextBrowser*>(widget))) {
      continue;
    } else if (at >= m_boxedCount) {
      delete widget;
    }
  }
  for (QWidget* box : std::as_const(m_boxes)) {
    m_column->removeWidget(box);
    box->hide();
    if (deleteNow) {
      delete box;
    } else {
      box->deleteLater();
    }
  }
  m_widgets.clear();
  m_boxes.clear();
  m_boxedCount = 0;
  m_frozenCount = 0;
  m_tailStart = 0;
  m_continued = nullptr;
  m_continuedAt = 0;
  m_prose.clear();
  m_blocks.clear();
}

namespace {

// Line starts of a tail, to find where its last block begins.
QList<int> tailLineStarts(const QString& tail) {
  QList<int> lineStarts{0};
  for (qsizetype at = tail.indexOf(u'\n'); at >= 0; at = tail.indexOf(u'\n', at + 1)) lineStarts.append(int(at + 1));
  return lineStarts;
}

// The block from which on the tail stays open: the last one that follows a blank line. A block
// right under another may still join it (a table's next row, a heading's underline), so only a
// blank line makes what is above it final.
cmark_node* openTailBlock(cmark_node* root, const QString& tail, const QList<int>& lineStarts) {
  const auto blankLine = [&](int index) {
    const int from = lineStarts[index];
    const int to = index + 1 < lineStarts.size() ? lineStarts[index + 1] : int(tail.size());
    return QStringView(tail).mid(from, to - from).trimmed().isEmpty();
  };
  cmark_node* open = nullptr;
  for (cmark_node* node = cmark_node_first_child(root); node; node = cmark_node_next(node)) {
    const int line = cmark_node_get_start_line(node);
    if (line >= 2 && line <= lineStarts.size() && blankLine(line - 2)) open = node;
  }
  return open;
}

// A code block's language: the first word of its fence's info, if any.
std::optional<QString> codeBlockLanguage(cmark_node* node) {
  const char* info = cmark_node_get_fence_info(node);
  QString language = info ? QString::fromUtf8(info).trimmed().section(QLatin1Char(' '), 0, 0) : QString();
  const std::optional<QString> named = language.isEmpty() ? std::nullopt : std::optional<QString>(language);
  return named;
}

}  // namespace

void AssistantMarkdownView::renderTail() {
  // A widget shown in a shown column lays the column (and every changed layout up to the window)
  // out at once: with the column held, the few widgets a delta adds, moves or shows are laid out
  // in one pass at the end instead of one pass each.
  m_column->setEnabled(false);
  const auto layOutOnce = qScopeGuard([this] {
    m_column->setEnabled(true);
    m_column->activate();
  });
  // What the last drawing made from its tail goes, except a code block that may go on growing.
  WendCodeBlock* reusable = dropTail();
  std::optional<QTextCursor> continuedEdit = cutContinued();

  const QString tail = m_content.text.mid(m_tailStart);
  CmarkDocument parsed(tail);
  // Line starts of the tail, to find where its last block begins; a lone carriage return ends a
  // line too, so such a text is never split.
  const bool splittable = !tail.contains(u'\r');
  const QList<int> lineStarts = splittable ? tailLineStarts(tail) : QList<int>{0};
  cmark_node* open = splittable ? openTailBlock(parsed.root, tail, lineStarts) : nullptr;
  QTextBrowser* prose = m_continued;
  std::optional<MarkdownWriter> writer;
  if (prose) writer.emplace(MarkdownWriter::appending(*prose->document(), m_content.fontScale));
  int nextFrozenCount = m_frozenCount;
  QTextBrowser* nextContinued = m_continued;
  int nextContinuedAt = m_continuedAt;
  int nextTailStart = m_tailStart;
  for (cmark_node* node = cmark_node_first_child(parsed.root); node; node = cmark_node_next(node)) {
    if (node == open) {
      // Everything drawn so far is final; from here on it is drawn again with the next delta.
      nextTailStart = m_tailStart + lineStarts[cmark_node_get_start_line(node) - 1];
      nextFrozenCount = int(m_widgets.size());
      nextContinued = nullptr;
      if (!isCodeBlock(node) && prose) {
        nextContinued = prose;
        nextContinuedAt = writer->position();
      }
    }
    if (isCodeBlock(node)) {
      writer.reset();
      prose = nullptr;
      m_widgets.append(placeCodeBlock(codeBlockText(node), codeBlockLanguage(node), reusable));
      continue;
    }
    if (!prose) {
      prose = placeProse();
      writer.emplace(*prose->document(), m_content.fontScale);
    }
    writer->blocks(node, cmark_node_next(node));
  }
  if (reusable) {
    reusable->hide();
    reusable->deleteLater();
  }
  if (continuedEdit) continuedEdit->endEditBlock();
  if (m_continued) m_continued->updateGeometry();
  const int boxed = nextFrozenCount - (nextContinued ? 1 : 0);
  boxFinalViews(boxed);
  m_boxedCount = std::max(m_boxedCount, boxed);
  m_frozenCount = nextFrozenCount;
  m_continued = nextContinued;
  m_continuedAt = nextContinuedAt;
  m_tailStart = nextTailStart;
  relistViews();
  updateGeometry();
}

// What the last drawing made from its tail goes, except a code block that may go on growing,
// which it returns.
WendCodeBlock* AssistantMarkdownView::dropTail() {
  WendCodeBlock* reusable = nullptr;
  while (m_widgets.size() > m_frozenCount) {
    QWidget* widget = m_widgets.takeLast();
    m_column->removeWidget(widget);
    if (auto* block = qobject_cast<WendCodeBlock*>(widget); block && m_widgets.size() == m_frozenCount) {
      reusable = block;
      continue;
    }
    widget->hide();
    widget->deleteLater();
  }
  return reusable;
}

// The cut and what is written after it are one edit of the view going on: its document lays
// the block out once, not once without its end and again with it.
std::optional<QTextCursor> AssistantMarkdownView::cutContinued() {
  std::optional<QTextCursor> continuedEdit;
  if (m_continued) {
    continuedEdit.emplace(m_continued->document());
    continuedEdit->beginEditBlock();
    QTextCursor cut(m_continued->document());
    cut.setPosition(std::min(m_continuedAt, m_continued->document()->characterCount() - 1));
    // Cut from a block's start, the block takes the format of the last block cut (a list item's,
    // with its list): the empty block after a table would show a bullet beside it. The block keeps
    // what it had.
    const QTextBlockFormat kept = cut.blockFormat();
    const QTextCharFormat keptChars = cut.blockCharFormat();
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    if (QTextList* list = cut.block().textList(); list && cut.block().blockFormat().objectIndex() != kept.objectIndex()) {
      list->remove(cut.block());
    }
    cut.setBlockFormat(kept);
    cut.setBlockCharFormat(keptChars);
  }
  return continuedEdit;
}

// The code block of a tail: the one kept from the last drawing while its language holds, else a
// new one with the runs kept of the same code.
WendCodeBlock* AssistantMarkdownView::placeCodeBlock(const QString& code, const std::optional<QString>& named,
                                                     WendCodeBlock*& reusable) {
  WendCodeBlock* block = nullptr;
  if (reusable && reusable->language() == named) {
    block = std::exchange(reusable, nullptr);
    block->setCode(code);
  } else {
    block = new WendCodeBlock(code, named, this);
    if (const auto kept = m_keptRuns.constFind(named.value_or(QString()) + QChar(0x0001) + code);
        kept != m_keptRuns.cend())
      block->setRuns(*kept);
    // At the column's width from the start: shown, its layout measures its code at its width,
    // and a reply woken as it scrolls in would lay its text out twice, once far too narrow.
    block->resize(width(), block->height());
  }
  m_column->addWidget(block);
  block->show();
  return block;
}

// A prose view for the text after a code block (or the tail's first), from the pool if it has one.
QTextBrowser* AssistantMarkdownView::placeProse() {
  QTextBrowser* prose = m_pool ? m_pool->take(this) : nullptr;
  if (!prose) prose = new MarkdownProse(this);
  prose->resize(width(), prose->height());
  connect(prose, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (markdownLinkMayOpen(url) && openURL) openURL(url);
  });
  m_column->addWidget(prose);
  prose->show();
  m_widgets.append(prose);
  return prose;
}

// The final views (but one still being written at its end) go into boxes of a few each, whose
// layouts a delta leaves alone: a delta lays out the boxes as single items, the box still
// filling and the views after it, not every view of a long reply.
void AssistantMarkdownView::boxFinalViews(int boxed) {
  for (int at = m_boxedCount; at < boxed; ++at) {
    if (m_boxes.isEmpty() || m_boxes.last()->layout()->count() >= kMarkdownBoxViews) {
      auto* box = new QWidget(this);
      box->resize(width(), box->height());
      auto* layout = new MarkdownColumnLayout(box);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(8);
      static_cast<MarkdownColumnLayout*>(m_column)->insertWidget(int(m_boxes.size()), box);
      box->show();
      m_boxes.append(box);
    }
    QWidget* widget = m_widgets[at];
    m_column->removeWidget(widget);
    widget->setParent(m_boxes.last());
    m_boxes.last()->layout()->addWidget(widget);
    widget->show();
  }
}

// The prose views and the code blocks, each in the column's order.
void AssistantMarkdownView::relistViews() {
  m_prose.clear();
  m_blocks.clear();
  for (QWidget* widget : std::as_const(m_widgets)) {
    if (auto* block = qobject_cast<WendCodeBlock*>(widget)) {
      m_blocks.append(block);
    } else {
      m_prose.append(static_cast<QTextBrowser*>(widget));
    }
  }
}

}  // namespace Wendrift
