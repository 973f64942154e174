#include "schema/views/SchemaTableCard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "connections/ConnectionsText.h"
#include "schema/views/CopyQueryButton.h"
#include "schema/views/SchemaBrowserRules.h"
#include "schema/views/SchemaView.h"
#include "ui/HoverRevealController.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/PillButton.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

using SchemaCardLayout::Item;
using SchemaCardLayout::Piece;

// The room after a copyable text that holds its copy button.
constexpr double kSchemaCopyRoom = 18;

QColor schemaCardAlpha(QColor color, double alpha) {
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}

QColor schemaNeutralFill(bool light, double lightAlpha, double darkAlpha) {
  return light ? QColor(0, 0, 0, int(std::lround(255 * lightAlpha))) : QColor(255, 255, 255, int(std::lround(255 * darkAlpha)));
}

QFont schemaTrackedFont(double size, QFont::Weight weight, double tracking) {
  QFont font = systemFont(size, weight);
  font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return font;
}

// A 1-point outline as one even-odd fill: much cheaper than stroking the path, and cards repaint
// on every scroll step.
void fillSchemaOutline(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
  QPainterPath ring;
  ring.setFillRule(Qt::OddEvenFill);
  ring.addRoundedRect(rect, radius, radius);
  ring.addRoundedRect(rect.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  painter.fillPath(ring, color);
}

void paintRotatedChevron(QPainter& painter, QPointF centre, double side, bool open, const QColor& color) {
  painter.save();
  painter.translate(centre);
  if (open) painter.rotate(90);
  paintSymbol(painter, QRectF(-side / 2, -side / 2, side, side), QStringLiteral("chevron.right"), side, color);
  painter.restore();
}

// The look of the full page's "Query" pill, active: the highlight colour on its own tint.
PillButton::Look schemaQueryPillLook() {
  ThemeHolder& theme = ThemeHolder::shared();
  PillButton::Look look;
  look.text = theme.highlightColor(&Palette::accentText);
  look.outline = schemaCardAlpha(theme.highlightColor(), 0.4);
  look.fillTop = look.fillBottom = schemaCardAlpha(theme.highlightColor(), 0.12);
  look.fontSize = 11;
  look.weight = QFont::DemiBold;
  look.padding = 10;
  look.height = 26;
  look.radius = 6;
  return look;
}

}  // namespace

namespace {

// Text a shaped line may hold: printable ASCII and the summaries' middle dot, with no trailing
// space (the metrics' advance counts it, a laid-out line does not). Others take the painter's way.
bool schemaPlainLine(const QString& text) {
  if (text.isEmpty() || text.back() == u' ') return false;
  for (const QChar c : text)
    if ((c.unicode() < 0x20 || c.unicode() > 0x7E) && c.unicode() != 0xB7) return false;
  return true;
}

}  // namespace

SchemaShapedText::SchemaShapedText(const QString& text, const QFont& font, QPaintDevice* device) : m_text(text) {
  if (!schemaPlainLine(text)) {
    m_width = QFontMetricsF(font).horizontalAdvance(text);
    return;
  }
  // Laid out as QPainter::drawText lays out one unwrapped line: at the leading's whole pixel.
  QTextLayout& layout = m_layout.emplace(text, font, device);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(0x01000000);
  const double top = std::ceil(QFontMetricsF(font, device).leading());
  line.setPosition(QPointF(0, top));
  layout.endLayout();
  // Unrounded, as the painter centres it (the line's own height is rounded up).
  m_height = top + line.ascent() + line.descent();
  m_width = line.horizontalAdvance();
}

void SchemaShapedText::draw(QPainter& painter, const QRectF& box) const {
  // Where the line overflows the box the painter clips it: left to the painter.
  if (!m_layout || m_height > box.height() || m_width > box.width()) {
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
    return;
  }
  m_layout->draw(&painter, QPointF(box.x(), box.y() + (box.height() - m_height) / 2));
}

double SchemaCardFrames::advance(const QString& text, const QFont& font) {
  if (!m_advance || std::get<0>(*m_advance) != text || std::get<1>(*m_advance) != font)
    m_advance.emplace(text, font, QFontMetricsF(font).horizontalAdvance(text));
  return std::get<2>(*m_advance);
}

const QPixmap& SchemaCardFrames::frame(const Key& key, const std::function<void(QPainter&)>& paint) {
  for (const auto& [kept, picture] : m_frames)
    if (kept == key) return picture;
  // A few looks at most are in use at once (plain and partitioned cards, a width while the window
  // is resized): the oldest goes first.
  constexpr size_t kKeptFrames = 4;
  if (m_frames.size() >= kKeptFrames) m_frames.erase(m_frames.begin());
  QPixmap picture(key.look.size * key.look.ratio);
  picture.setDevicePixelRatio(key.look.ratio);
  picture.fill(pal().panelBg);
  {
    QPainter painter(&picture);
    paint(painter);
  }
  m_frames.emplace_back(key, std::move(picture));
  return m_frames.back().second;
}

SchemaTableCard::SchemaTableCard(SchemaView& view, const SchemaTable& table, qsizetype position, QWidget* parent)
    : QWidget(parent), m_view(view), m_table(table), m_position(position) {
  setMouseTracking(true);
  // A card paints the list's background under its rounded corners and its gap itself: opaque, the
  // list paints nothing beneath it and its cached picture is blitted without blending.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (view.embedded()) {
    m_trailing = new CopyQueryButton(table.name, SchemaRules::columnNames(table), this);
  } else {
    auto* query = new PillButton(QStringLiteral("Query"), schemaQueryPillLook, this);
    query->setObjectName(QStringLiteral("SchemaQueryButton"));
    // Drawn into the card's picture: a closed card then costs one opaque blit per paint.
    query->setDrawnByParent(true);
    connect(query, &QAbstractButton::clicked, this, [this] { m_view.openQuery(m_table); });
    // The card draws the button's focus ring, outside the button's own bounds.
    query->installEventFilter(this);
    m_trailing = query;
  }
  m_trailing->resize(m_trailing->sizeHint());
  relayoutBody();
}

void SchemaTableCard::rebind(const SchemaTable& table, qsizetype position) {
  m_table = table;
  m_position = position;
  m_summary.reset();
  if (auto* copy = qobject_cast<CopyQueryButton*>(m_trailing)) copy->setTable(table.name, SchemaRules::columnNames(table));
  m_pointer.reset();
  m_copiedText.reset();
  m_copiedReset.reset();
  m_drawn.clear();
  m_closedPictureKey.reset();
  m_paintedStraight.reset();
  m_revealID = QUuid();
  relayoutBody();
  updateGeometry();
  update();
}

bool SchemaTableCard::isOpen() const { return m_view.isExpanded(m_table.name); }

void SchemaTableCard::toggle() { m_view.toggle(m_table.name); }

void SchemaTableCard::refresh() {
  m_closedPictureKey.reset();
  m_paintedStraight.reset();
  relayoutBody();
  updateGeometry();
  update();
}

SchemaCardLayout::Body SchemaTableCard::layoutAt(double width) const {
  if (!isOpen()) return {};
  SchemaCardLayout::Input input;
  input.table = &m_table;
  input.visibleColumns = m_view.visibleColumns(m_table);
  input.visibleIndexes = m_view.visibleIndexes(m_table);
  input.width = width;
  input.openPartitions = &m_view.openPartitions();
  return SchemaCardLayout::layoutBody(input);
}

void SchemaTableCard::relayoutBody() {
  m_body = layoutAt(width());
  placeTrailing();
}

int SchemaTableCard::heightForWidth(int width) const {
  const SchemaCardLayout::Body body = layoutAt(width);
  return int(std::ceil(SchemaCardLayout::cardHeight(isOpen(), body.height) + SchemaCardLayout::kCardSpacing));
}

QSize SchemaTableCard::sizeHint() const { return QSize(400, heightForWidth(400)); }

void SchemaTableCard::resizeEvent(QResizeEvent*) { relayoutBody(); }

void SchemaTableCard::placeTrailing() {
  if (!m_trailing) return;
  const QSize hint = m_trailing->sizeHint();
  m_trailing->setGeometry(width() - 12 - hint.width(), int((SchemaCardLayout::kHeaderHeight - hint.height()) / 2),
                          hint.width(), hint.height());
}

QRectF SchemaTableCard::headerButtonRect() const {
  const double right = m_trailing ? m_trailing->geometry().left() - 7 : width() - 12;
  return QRectF(0, 0, std::max(0.0, right), SchemaCardLayout::kHeaderHeight);
}

std::optional<QString> SchemaTableCard::copyTextAt(QPointF point) const {
  for (const DrawnText& drawn : m_drawn)
    if (drawn.copyable && drawn.copyRect.contains(point)) return drawn.text;
  return std::nullopt;
}

void SchemaTableCard::copyText(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  m_copiedText = text;
  m_copiedReset.emplace(KitTiming::after(std::chrono::milliseconds(1200), this, [this] {
    m_copiedText.reset();
    update();
  }));
  update();
}

void SchemaTableCard::clickAt(QPointF point) {
  // A click reaches the copy button only where it shows, over its own line.
  if (const auto text = copyTextAt(point)) {
    copyText(*text);
    return;
  }
  if (headerButtonRect().contains(point)) {
    toggle();
    return;
  }
  if (!isOpen()) return;
  const double top = SchemaCardLayout::kHeaderHeight + 1;
  const auto hit = SchemaCardLayout::itemAt(m_body, point - QPointF(0, top));
  if (!hit) return;
  const Item& item = m_body.items[*hit];
  if (item.piece != Piece::partitionRow) return;
  const SchemaPartition* partition = SchemaCardLayout::partitionAt(m_table, item.path);
  if (partition && SchemaCardLayout::partitionExpandable(*partition, m_table.indexes.size()))
    m_view.togglePartition(item.key, m_table.name);
}

void SchemaTableCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  clickAt(event->position());
}

void SchemaTableCard::mouseMoveEvent(QMouseEvent* event) {
  const QPointF point = event->position();
  const auto lineAt = [this](std::optional<QPointF> at) -> qsizetype {
    if (!at) return -1;
    for (qsizetype i = 0; i < m_drawn.size(); ++i)
      if (m_drawn[i].copyable && m_drawn[i].rect.united(m_drawn[i].copyRect).contains(*at)) return i;
    return -1;
  };
  const qsizetype before = lineAt(m_pointer);
  m_pointer = point;
  if (lineAt(m_pointer) != before) update();
  bool pointing = headerButtonRect().contains(point) || copyTextAt(point).has_value();
  if (!pointing && isOpen()) {
    const auto hit = SchemaCardLayout::itemAt(m_body, point - QPointF(0, SchemaCardLayout::kHeaderHeight + 1));
    pointing = hit && m_body.items[*hit].piece == Piece::partitionRow;
  }
  setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
  HoverRevealController::shared().labelHover(revealID(), false);
  QWidget::mouseMoveEvent(event);
}

void SchemaTableCard::leaveEvent(QEvent* event) {
  HoverRevealController::shared().labelHover(revealID(), false);
  if (m_pointer) {
    m_pointer.reset();
    update();
  }
  QWidget::leaveEvent(event);
}

bool SchemaTableCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_trailing && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QWidget::eventFilter(watched, event);
}

bool SchemaTableCard::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    revealAt(static_cast<QHelpEvent*>(event)->pos());
    return true;
  }
  return QWidget::event(event);
}

const QUuid& SchemaTableCard::revealID() {
  if (m_revealID.isNull()) m_revealID = QUuid::createUuid();
  return m_revealID;
}

void SchemaTableCard::revealAt(QPoint point) {
  for (const DrawnText& drawn : m_drawn) {
    if (!drawn.elided || !drawn.rect.contains(point)) continue;
    HoverRevealController::shared().show(revealID(), drawn.text, drawn.font, this);
    HoverRevealController::shared().labelHover(revealID(), true);
    return;
  }
}

double SchemaTableCard::drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& color,
                                 QPointF origin, double width, double height, Qt::Alignment align,
                                 std::optional<double> fullWidth, const SchemaShapedText* shaped) {
  if (width <= 0) return 0;
  const QFontMetricsF metrics(font);
  const double full = shaped ? shaped->width() : fullWidth ? *fullWidth : metrics.horizontalAdvance(text);
  const bool elided = full > width + 0.5;
  const double drawnWidth = elided ? width : full;
  QRectF box(origin.x(), origin.y(), width, height);
  if (align & Qt::AlignRight) box.setLeft(origin.x() + width - drawnWidth);
  box.setWidth(drawnWidth);
  painter.setFont(font);
  painter.setPen(color);
  // Names come from the server and are drawn as they are, never as markup.
  if (shaped && !elided && (align & Qt::AlignVCenter))
    shaped->draw(painter, box);
  else
    painter.drawText(box, int((align & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft) | Qt::TextSingleLine,
                     elided ? metrics.elidedText(text, Qt::ElideRight, width) : text);
  m_drawn.append(DrawnText{box, text, font, elided});
  return drawnWidth;
}

double SchemaTableCard::drawCopyableText(QPainter& painter, const QString& text, const QFont& font,
                                         const QColor& color, QPointF origin, double width, double height,
                                         std::optional<double> fullWidth, const SchemaShapedText* shaped) {
  const double drawn = drawText(painter, text, font, color, origin, std::max(0.0, width - kSchemaCopyRoom), height,
                                Qt::AlignLeft | Qt::AlignVCenter, fullWidth, shaped);
  if (width < kSchemaCopyRoom) return drawn;
  DrawnText& line = m_drawn.last();
  line.copyable = true;
  line.copyRect = QRectF(origin.x() + drawn, origin.y() + (height - kSchemaCopyRoom) / 2, kSchemaCopyRoom, kSchemaCopyRoom);
  const bool copied = copiedRecently(text);
  const bool hovered = m_pointer && line.rect.united(line.copyRect).contains(*m_pointer);
  if (hovered || copied) {
    const Palette& p = pal();
    const double side = symbolSide(9);
    paintSymbol(painter, line.copyRect, copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), side,
                copied ? p.successText : p.textMuted);
  }
  return drawn + kSchemaCopyRoom;
}

double SchemaTableCard::drawChip(QPainter& painter, const QString& text, const QFont& font, const QColor& ink,
                                 const QColor& fill, QPointF origin, double height, double padX,
                                 std::optional<double> textWidth) {
  const QFontMetricsF metrics(font);
  const double width = (textWidth ? *textWidth : metrics.horizontalAdvance(text)) + 2 * padX;
  const QRectF box(origin.x(), origin.y() + (height - (metrics.height() + 2)) / 2, width, metrics.height() + 2);
  painter.fillPath(roundedPath(box, 4), fill);
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
  return width;
}

SchemaTableCard::PictureKey SchemaTableCard::closedPictureKey() const {
  return PictureKey{size(), devicePixelRatioF(), pal().id, ThemeHolder::shared().highlightColor().rgba(), scale()};
}

void SchemaTableCard::paintEvent(QPaintEvent* event) {
  // The picture holds a closed card with no pointer over it and no check mark showing.
  const bool still = !isOpen() && !m_pointer && !m_copiedText && !(m_trailing && m_trailing->hasFocus());
  if (!still) {
    m_closedPictureKey.reset();
    m_drawn.clear();
    QPainter painter(this);
    paintCard(painter, QRectF(event->rect()));
    return;
  }
  const PictureKey key = closedPictureKey();
  if (m_closedPicture.isNull() || key != m_closedPictureKey) {
    // The first paint of a look goes straight to the screen: a card shown once (the list opened,
    // the filter changed) never pays for a picture; a card painted again unchanged makes one.
    if (key != m_paintedStraight) {
      m_paintedStraight = key;
      m_drawn.clear();
      QPainter painter(this);
      paintCard(painter, QRectF(event->rect()));
      return;
    }
    const double ratio = devicePixelRatioF();
    // A reused card keeps its buffer when the size stays: no new allocation at each scroll step.
    if (m_closedPicture.size() != size() * ratio || m_closedPicture.devicePixelRatio() != ratio) {
      m_closedPicture = QPixmap(size() * ratio);
      m_closedPicture.setDevicePixelRatio(ratio);
    }
    // Opaque, as the card is (its frame covers every pixel): what it shows equals a card painted
    // straight onto the list.
    m_closedPictureKey = key;
    m_drawn.clear();
    QPainter picture(&m_closedPicture);
    paintCard(picture, QRectF(rect()));
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, m_closedPicture);
}

void SchemaTableCard::paintClosedFrame(QPainter& painter) {
  const SchemaCardLook look = closedPictureKey();
  auto* query = qobject_cast<PillButton*>(m_trailing);
  const bool drawsQuery = query && query->drawnByParent();
  const SchemaCardFrames::Key key{look, SchemaCardLayout::isPartitioned(m_table),
                                  drawsQuery ? query->geometry() : QRect(), drawsQuery && query->isEnabled()};
  painter.drawPixmap(0, 0, m_view.cardFrames().frame(key, [this, query, drawsQuery, &key](QPainter& frame) {
    frame.setRenderHint(QPainter::Antialiasing);
    const Palette& p = pal();
    const QRectF card(0.5, 0.5, width() - 1, height() - SchemaCardLayout::kCardSpacing - 1);
    frame.fillPath(roundedPath(card, 11), schemaNeutralFill(p.isLight, 0.03, 0.02));
    fillSchemaOutline(frame, QRectF(0, 0, width(), height() - SchemaCardLayout::kCardSpacing), 11,
                      key.partitioned ? schemaCardAlpha(ThemeHolder::shared().highlightColor(), 0.22) : p.panelBorder);
    if (drawsQuery) {
      frame.translate(key.pill.topLeft());
      PillButton::paintPill(frame, query->rect(), query->look(), query->font(), query->text(), key.pillEnabled);
    }
  }));
}

void SchemaTableCard::paintCard(QPainter& painter, const QRectF& visible) {
  const Palette& p = pal();
  if (!isOpen()) {
    // The header's texts stand clear of the outline and of "Query": drawn over the frame, they
    // come out as they would over a card painted whole.
    paintClosedFrame(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    paintHeader(painter);
  } else {
    painter.fillRect(visible, p.panelBg);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool partitioned = SchemaCardLayout::isPartitioned(m_table);
    const QRectF card(0.5, 0.5, width() - 1, height() - SchemaCardLayout::kCardSpacing - 1);
    const QPainterPath shape = roundedPath(card, 11);
    painter.fillPath(shape, schemaNeutralFill(p.isLight, 0.03, 0.02));
    paintHeader(painter);
    const double top = SchemaCardLayout::kHeaderHeight;
    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(QRectF(0, top, width(), 1), p.border);
    paintBody(painter, top + 1, visible);
    painter.restore();
    fillSchemaOutline(painter, QRectF(0, 0, width(), height() - SchemaCardLayout::kCardSpacing), 11,
                      partitioned ? schemaCardAlpha(ThemeHolder::shared().highlightColor(), 0.22) : p.panelBorder);
    if (auto* query = qobject_cast<PillButton*>(m_trailing); query && query->drawnByParent()) {
      painter.save();
      painter.translate(query->geometry().topLeft());
      PillButton::paintPill(painter, query->rect(), query->look(), query->font(), query->text(), query->isEnabled());
      painter.restore();
    }
  }
  // Only the full page's "Query" takes the focus (from the keyboard alone).
  if (m_trailing && m_trailing->hasFocus())
    strokeFocusRing(painter, QRectF(m_trailing->geometry()).adjusted(0.5, 0.5, -0.5, -0.5),
                    schemaQueryPillLook().radius, ThemeHolder::shared().highlightColor());
}

void SchemaTableCard::paintHeader(QPainter& painter) {
  const Palette& p = pal();
  ThemeHolder& theme = ThemeHolder::shared();
  const QColor highlight = theme.highlightColor();
  const double h = SchemaCardLayout::kHeaderHeight;
  double x = 12;
  const double chevron = symbolSide(10);
  paintRotatedChevron(painter, QPointF(x + chevron / 2, h / 2), chevron, isOpen(), p.textMuted2);
  x += chevron + 10;
  const double icon = symbolSide(12);
  paintSymbol(painter,
              QRectF(x, (h - icon) / 2, icon, icon),
              SchemaCardLayout::isPartitioned(m_table) ? QStringLiteral("rectangle.split.3x1") : QStringLiteral("tablecells"),
              icon, highlight);
  x += icon + 10;
  const double right = headerButtonRect().right();
  const QFont nameFont = theme.monoFont(13, QFont::Medium);
  const QFont badgeFont = schemaTrackedFont(8.5 * scale(), QFont::Bold, 0.5);
  const QFont summaryFont = systemFont(11 * scale());
  // Made at the first paint: the cards built ahead of a scroll may never show.
  if (!m_summary) m_summary = m_view.summaryText(m_position, m_table);
  const QString& summary = *m_summary;
  const bool partitioned = SchemaCardLayout::isPartitioned(m_table);
  const double badgeText = partitioned ? m_view.cardFrames().advance(QStringLiteral("PARTITIONED"), badgeFont) : 0;
  const double badgeWidth = partitioned ? badgeText + 12 + 10 : 0;
  const double available = std::max(0.0, right - x);
  // Shaped once each, for their widths and their drawing.
  const SchemaShapedText name(m_table.name, nameFont, painter.device());
  const SchemaShapedText summaryLine(summary, summaryFont, painter.device());
  const double nameIdeal = name.width();
  const double summaryIdeal = summaryLine.width();
  // The name keeps at least 46 points; the summary gives way first.
  double nameWidth = std::min(nameIdeal + kSchemaCopyRoom, std::max(46.0, available - badgeWidth - 8 - summaryIdeal));
  nameWidth = std::min(nameWidth, available);
  x += drawCopyableText(painter, m_table.name, nameFont, p.textHi, QPointF(x, 0), nameWidth, h, nameIdeal, &name);
  if (partitioned) {
    x += 10;
    x += drawChip(painter, QStringLiteral("PARTITIONED"), badgeFont, highlight, schemaCardAlpha(highlight, 0.14),
                  QPointF(x, 0), h, 6, badgeText);
  }
  const double summaryWidth = std::max(0.0, right - x - 8);
  drawText(painter, summary, summaryFont, p.textMuted2, QPointF(right - summaryWidth, 0), summaryWidth, h,
           Qt::AlignRight | Qt::AlignVCenter, summaryIdeal, &summaryLine);
}

void SchemaTableCard::paintBody(QPainter& painter, double top, const QRectF& visible) {
  for (const Item& item : m_body.items) {
    const QRectF at = item.rect.translated(0, top);
    if (at.bottom() < visible.top() - 40 || at.top() > visible.bottom() + 40) continue;
    paintItem(painter, item, top);
  }
}

void SchemaTableCard::paintItem(QPainter& painter, const Item& item, double top) {
  const Palette& p = pal();
  ThemeHolder& theme = ThemeHolder::shared();
  const QColor highlight = theme.highlightColor();
  const QRectF r = item.rect.translated(0, top);
  switch (item.piece) {
    case Piece::storage:
      paintStorage(painter, r);
      break;
    case Piece::separator:
      painter.fillRect(r, schemaCardAlpha(p.border, 0.6));
      break;
    case Piece::columnCell:
      paintColumnCell(painter, item, r);
      break;
    case Piece::partitionKeyRow:
      paintPartitionKeyRow(painter, r);
      break;
    case Piece::indexHeader:
      drawText(painter,
               SectionHeader::captionText(SchemaCardLayout::isPartitioned(m_table)
                                              ? QStringLiteral("INDEXES · PROPAGATED TO ALL PARTITIONS")
                                              : QStringLiteral("INDEXES")),
               schemaTrackedFont(10 * scale(), QFont::Bold, 0.8), p.textFaint2, r.topLeft(), r.width(), r.height());
      break;
    case Piece::indexRow:
      paintIndexRow(painter, item, r);
      break;
    case Piece::partitionsHeader:
      paintPartitionsHeader(painter, r);
      break;
    case Piece::partitionGuide:
      painter.fillRect(r, schemaCardAlpha(highlight, 0.24));
      break;
    case Piece::partitionRow:
      paintPartitionRow(painter, item, r);
      break;
    case Piece::inheritedLine:
      paintInheritedLine(painter, item, r);
      break;
    case Piece::localIndexLine:
      paintLocalIndexLine(painter, item, r);
      break;
  }
}


void SchemaTableCard::paintStorage(QPainter& painter, const QRectF& r) {
  const Palette& p = pal();
  const std::int64_t total = std::max<std::int64_t>(1, m_table.size.table + m_table.size.index + m_table.size.toast);
  const QRectF track(r.left(), r.top(), r.width(), 8);
  painter.save();
  painter.setClipPath(roundedPath(track, 4));
  painter.fillRect(track, schemaNeutralFill(p.isLight, 0.09, 0.06));
  const auto widths = SchemaCardLayout::storageSegments(m_table.size.table, m_table.size.index,
                                                        m_table.size.toast, total, track.width());
  const QColor colors[3] = {p.storageTable, p.storageIndex, p.storageToast};
  double x = track.left();
  for (int i = 0; i < 3; ++i) {
    painter.fillRect(QRectF(x, track.top(), widths[size_t(i)], track.height()), colors[i]);
    x += widths[size_t(i)];
  }
  painter.restore();
  const QFont legendFont = systemFont(10.5 * scale());
  const std::int64_t bytes[3] = {m_table.size.table, m_table.size.index, m_table.size.toast};
  const QString labels[3] = {QStringLiteral("table"), QStringLiteral("index"), QStringLiteral("toast")};
  double lx = r.left();
  const double ly = r.top() + 8 + 7;
  for (int i = 0; i < 3; ++i) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors[i]);
    painter.drawEllipse(QRectF(lx, ly + 4, 6, 6));
    lx += 6 + 5;
    const QString text = labels[i] + QLatin1Char(' ') + SchemaRules::formatByteCount(bytes[i]);
    lx += drawText(painter, text, legendFont, p.textMuted2, QPointF(lx, ly), std::max(0.0, r.right() - lx), 14);
    lx += 16;
  }
}

void SchemaTableCard::paintColumnCell(QPainter& painter, const Item& item, const QRectF& r) {
  const Palette& p = pal();
  ThemeHolder& theme = ThemeHolder::shared();
  const SchemaColumn& column = m_table.columns[item.ref];
  painter.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), schemaCardAlpha(p.border, 0.5));
  if (item.divider) painter.fillRect(QRectF(r.right() - 2, r.top(), 2, r.height()), p.border);
  const double inner = r.width() - 20 - (item.divider ? 2 : 0);
  const double typeWidth = std::min(160.0, std::max(0.0, inner - 8 - 20));
  const double nameGroup = std::max(0.0, inner - 8 - typeWidth);
  double x = r.left() + 10;
  const QString key = SchemaCardLayout::keyBadgeText(column);
  const QFont chipFont = systemFont(8.5 * scale(), QFont::Bold);
  const double keyWidth = key.isEmpty() ? 0 : QFontMetricsF(chipFont).horizontalAdvance(key) + 10 + 6;
  x += drawCopyableText(painter, column.name, theme.monoFont(12), p.textMid, QPointF(x, r.top()),
                std::max(0.0, nameGroup - keyWidth - 6), r.height());
  if (!key.isEmpty()) {
    const QColor ink = column.isPrimaryKey ? p.badgeKey : p.sqlFunction;
    drawChip(painter, key, chipFont, ink, schemaCardAlpha(ink, 0.14), QPointF(x + 6, r.top()), r.height(), 5);
  }
  const double typeX = r.left() + 10 + nameGroup + 8;
  const QString nullText = SchemaCardLayout::nullBadgeText(column);
  const double nullWidth = QFontMetricsF(chipFont).horizontalAdvance(nullText) + 10;
  const double typeDrawn = drawCopyableText(painter, column.type, theme.monoFont(11.5), p.sqlFunction, QPointF(typeX, r.top()),
                                    std::max(0.0, typeWidth - nullWidth - 6), r.height());
  const bool nullable = column.nullable;
  drawChip(painter, nullText, chipFont, nullable ? p.textFaint2 : p.textMuted2,
           nullable ? schemaNeutralFill(p.isLight, 0.075, 0.05) : schemaNeutralFill(p.isLight, 0.105, 0.07),
           QPointF(typeX + typeDrawn + 6, r.top()), r.height(), 5);
}

void SchemaTableCard::paintPartitionKeyRow(QPainter& painter, const QRectF& r) {
  const Palette& p = pal();
  ThemeHolder& theme = ThemeHolder::shared();
  const QColor highlight = theme.highlightColor();
  painter.fillRect(r, schemaCardAlpha(highlight, 0.04));
  painter.fillRect(QRectF(r.left(), r.top(), r.width(), 1), schemaCardAlpha(p.border, 0.6));
  double x = r.left() + 16;
  x += drawText(painter, QStringLiteral("PARTITION KEY"), schemaTrackedFont(9 * scale(), QFont::Bold, 0.7),
                highlight, QPointF(x, r.top()), r.width() - 32, r.height());
  x += 9;
  drawCopyableText(painter, m_table.partitionKey, theme.monoFont(11.5), p.textMid, QPointF(x, r.top()),
           std::max(0.0, r.right() - 16 - x), r.height());
}

void SchemaTableCard::paintIndexRow(QPainter& painter, const Item& item, const QRectF& r) {
  const Palette& p = pal();
  ThemeHolder& theme = ThemeHolder::shared();
  const SchemaIndex& index = m_table.indexes[item.ref];
  const double lineTop = r.top() + 4;
  double x = r.left();
  const double numberSide = symbolSide(10);
  paintSymbol(painter, QRectF(x, lineTop + (16 - numberSide) / 2, numberSide, numberSide), QStringLiteral("number"),
              numberSide, p.textFaint2);
  x += numberSide + 8;
  const QString kind = SchemaCardLayout::indexKindText(index);
  const QFont chipFont = systemFont(8.5 * scale(), QFont::Bold);
  const double kindWidth = QFontMetricsF(chipFont).horizontalAdvance(kind) + 10;
  x += drawCopyableText(painter, index.name, theme.monoFont(12), p.textMid, QPointF(x, lineTop),
                std::max(0.0, r.right() - x - kindWidth - 16), 16);
  QColor ink = p.textMuted2;
  QColor fill = schemaNeutralFill(p.isLight, 0.09, 0.06);
  if (index.primary) {
    ink = p.badgeKey;
    fill = schemaCardAlpha(ink, 0.14);
  } else if (index.unique) {
    ink = p.sqlString;
    fill = schemaCardAlpha(ink, 0.14);
  }
  drawChip(painter, kind, chipFont, ink, fill, QPointF(x + 8, lineTop), 16, 5);
  drawText(painter, QStringLiteral("on (") + index.columns + QLatin1Char(')'), theme.monoFont(11), p.textMuted2,
           QPointF(r.left() + 18, lineTop + 17), std::max(0.0, r.width() - 18), 15);
}

void SchemaTableCard::paintPartitionsHeader(QPainter& painter, const QRectF& r) {
  const Palette& p = pal();
  ThemeHolder& theme = ThemeHolder::shared();
  painter.fillRect(QRectF(r.left(), r.top(), r.width(), 1), schemaCardAlpha(p.border, 0.6));
  double x = r.left() + 16;
  const double y = r.top() + 10;
  x += drawText(painter, SectionHeader::captionText(QStringLiteral("PARTITIONS")),
                schemaTrackedFont(10 * scale(), QFont::Bold, 0.8), p.textFaint2, QPointF(x, y), r.width() - 32, 14);
  x += 9;
  drawText(painter, SchemaCardLayout::partitionsHeadingText(m_table), theme.monoFont(10), p.textFaint2,
           QPointF(x, y), std::max(0.0, r.right() - 16 - x), 14);
}

void SchemaTableCard::paintPartitionRow(QPainter& painter, const Item& item, const QRectF& r) {
  const Palette& p = pal();
  ThemeHolder& theme = ThemeHolder::shared();
  const QColor highlight = theme.highlightColor();
  const SchemaPartition* partition = SchemaCardLayout::partitionAt(m_table, item.path);
  if (!partition) return;
  const qsizetype inherited = m_table.indexes.size();
  const bool parent = !partition->children.isEmpty();
  const bool expandable = SchemaCardLayout::partitionExpandable(*partition, inherited);
  const bool open = m_view.openPartitions().contains(item.key) && expandable;
  painter.fillPath(roundedPath(r, 9), schemaNeutralFill(p.isLight, 0.03, 0.02));
  fillSchemaOutline(painter, r, 9, parent ? schemaCardAlpha(highlight, 0.2) : p.panelBorder);
  double x = r.left() + 11;
  const double side = symbolSide(8);
  if (expandable) paintRotatedChevron(painter, QPointF(x + 4.5, r.center().y()), side, open, p.textMuted2);
  x += 9 + 9;
  const double iconSide = symbolSide(11);
  paintSymbol(painter, QRectF(x, r.center().y() - iconSide / 2, iconSide, iconSide),
              parent ? QStringLiteral("rectangle.split.3x1") : QStringLiteral("tablecells"), iconSide,
              parent ? highlight : p.textMuted);
  x += iconSide + 9;
  const QString counts = SchemaCardLayout::partitionCountsText(*partition, inherited);
  const QFont countsFont = theme.monoFont(10);
  const double countsWidth = QFontMetricsF(countsFont).horizontalAdvance(counts);
  const double right = r.right() - 11;
  const QFont boundFont = theme.monoFont(10);
  const QString bound = partition->bound.isEmpty() ? QStringLiteral("—") : partition->bound;
  const QFont strategyFont = schemaTrackedFont(8 * scale(), QFont::Bold, 0.3);
  const double strategyWidth =
      parent ? QFontMetricsF(strategyFont).horizontalAdvance(partition->subStrategy) + 12 + 9 : 0;
  const double nameIdeal = QFontMetricsF(theme.monoFont(12)).horizontalAdvance(partition->name);
  const double boundIdeal = QFontMetricsF(boundFont).horizontalAdvance(bound) + 14;
  const double room = std::max(0.0, right - x - countsWidth - 9 - strategyWidth - 9);
  // The name comes first; the bound gives way down to a short chip.
  const double nameWidth = std::min(nameIdeal, std::max(40.0, room - 9 - std::min(boundIdeal, 64.0)));
  x += drawText(painter, partition->name, theme.monoFont(12), p.textMid, QPointF(x, r.top()),
                std::min(nameWidth, room), r.height());
  x += 9;
  const double boundRoom = std::max(0.0, std::min(boundIdeal, right - countsWidth - 9 - strategyWidth - x));
  if (boundRoom > 14) {
    const QRectF chip(x, r.center().y() - 9, boundRoom, 18);
    const QPainterPath chipShape = roundedPath(chip.adjusted(0.5, 0.5, -0.5, -0.5), 5);
    painter.fillPath(chipShape, schemaCardAlpha(highlight, 0.08));
    // Only the outline: drawPath would fill with whatever brush the legend dots left behind.
    painter.strokePath(chipShape, QPen(schemaCardAlpha(highlight, 0.16), 1));
    drawText(painter, bound, boundFont, p.textMuted, QPointF(x + 7, chip.top()), boundRoom - 14, chip.height());
    x += boundRoom;
  }
  if (parent) {
    x += 9;
    drawChip(painter, partition->subStrategy, strategyFont, highlight, schemaCardAlpha(highlight, 0.12),
             QPointF(x, r.top()), r.height(), 6);
  }
  drawText(painter, counts, countsFont, p.textFaint2, QPointF(right - countsWidth, r.top()), countsWidth,
           r.height());
}

void SchemaTableCard::paintInheritedLine(QPainter& painter, const Item& item, const QRectF& r) {
  const Palette& p = pal();
  const double side = symbolSide(9);
  paintSymbol(painter, QRectF(r.left(), r.center().y() - side / 2, side, side),
              QStringLiteral("arrow.turn.down.right"), side, p.textFaint2);
  QFont italic = systemFont(10.5 * scale());
  italic.setItalic(true);
  const SchemaPartition* partition = SchemaCardLayout::partitionAt(m_table, item.path);
  if (!partition) return;
  drawText(painter, SchemaCardLayout::inheritedLineText(m_table.indexes.size()), italic, p.textMuted2,
           QPointF(r.left() + side + 7, r.top()), std::max(0.0, r.width() - side - 7), r.height());
}

void SchemaTableCard::paintLocalIndexLine(QPainter& painter, const Item& item, const QRectF& r) {
  const Palette& p = pal();
  ThemeHolder& theme = ThemeHolder::shared();
  const SchemaPartition* partition = SchemaCardLayout::partitionAt(m_table, item.path);
  if (!partition || item.ref >= partition->localIndexes.size()) return;
  const SchemaIndex& index = partition->localIndexes[item.ref];
  double x = r.left();
  const double side = symbolSide(9);
  paintSymbol(painter, QRectF(x, r.center().y() - side / 2, side, side), QStringLiteral("number"), side,
              p.textFaint2);
  x += side + 8;
  x += drawText(painter, index.name, theme.monoFont(11), p.textMid, QPointF(x, r.top()),
                std::max(0.0, std::min(220.0, r.right() - x - 120)), r.height());
  const QFont chipFont = systemFont(8 * scale(), QFont::Bold);
  x += 8;
  x += drawChip(painter, QStringLiteral("LOCAL"), chipFont, p.amber, schemaCardAlpha(p.amber, 0.14),
                QPointF(x, r.top()), r.height(), 5);
  QColor ink = p.textMuted2;
  if (!index.method.isEmpty())
    ink = p.amber;
  else if (index.primary)
    ink = p.badgeKey;
  else if (index.unique)
    ink = p.sqlString;
  x += 8;
  x += drawChip(painter, SchemaCardLayout::localIndexBadgeText(index), chipFont, ink, schemaCardAlpha(ink, 0.14),
                QPointF(x, r.top()), r.height(), 5);
  x += 8;
  drawText(painter, QStringLiteral("on (") + index.columns + QLatin1Char(')'), theme.monoFont(10.5), p.textFaint2,
           QPointF(x, r.top()), std::max(0.0, r.right() - 6 - x), r.height());
}

}  // namespace Wendrift
