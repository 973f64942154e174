#include "activity/views/ActivityStatements.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

#include "activity/ActivityItems.h"
#include "activity/views/ActivityRows.h"
#include "editor/SQLSyntaxColorizer.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace ActivityPaint {

QColor subtleFill(const Palette& palette, double light, double dark) {
  return palette.tint(light, dark);
}

QColor statusColor(Activity::Status status) {
  const auto& palette = ThemeHolder::shared().palette.get();
  switch (status) {
    case Activity::Status::queued:
    case Activity::Status::running: return ThemeHolder::shared().highlightColor(&Palette::accent);
    case Activity::Status::completed: return palette.onlineDot;
    case Activity::Status::failed: return palette.error;
    case Activity::Status::awaitingApproval: return palette.amberSoft;
    case Activity::Status::canceled:
    case Activity::Status::didNotRun: return palette.textFaint;
  }
  return palette.textFaint;
}

double scaled(double size) { return size * ThemeHolder::shared().fontScale.get(); }

void paintCapsule(QPainter& painter, const QRectF& rect, const QString& text, const QColor& colour, double fill) {
  QColor faint = colour;
  faint.setAlphaF(fill);
  painter.setPen(Qt::NoPen);
  painter.setBrush(faint);
  painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
  painter.setPen(colour);
  painter.drawText(rect, Qt::AlignCenter, text);
}

}  // namespace ActivityPaint

namespace {

using ActivityPaint::scaled;

// One statement's card: header (label; row count, duration and status badge), the SQL preview on
// its box, a failed statement's error box, the tables it touches.
struct StatementBlock {
  QString label;
  QStringList facts;  // row count and duration, when known
  QString badge;
  Activity::Status status = Activity::Status::queued;
  QString sql;
  bool cut = false;
  std::optional<QString> error;
  double errorHeight = 0;
  QStringList chips;
};

constexpr double kStatementLineHeight = 16;
constexpr double kStatementGap = 9;
constexpr double kStatementSQLPadding = 10;
constexpr double kStatementErrorPadding = 8;
constexpr int kStatementErrorFlags = Qt::TextWordWrap | Qt::TextWrapAnywhere;

QFont statementErrorFont() { return ThemeHolder::shared().monoFont(scaled(10.5)); }

// The width a statement's content has inside a panel of `width`.
double statementContentWidth(double width) { return width - 48 - ActivityStatementList::kCopyWidth - 8; }

double errorHeightOf(const QString& error, double width) {
  const QFontMetricsF metrics(statementErrorFont());
  return std::max(kStatementLineHeight,
                  metrics.boundingRect(QRectF(0, 0, std::max(40.0, statementContentWidth(width) - 20), 1e7),
                                       kStatementErrorFlags, error)
                      .height());
}

// A card's height from what decides it: its preview's lines, its error's wrapped lines and
// whether it has chips.
double statementHeight(const QString& preview, bool cut, const std::optional<QString>& error, double errorHeight,
                       bool chips) {
  const int sqlLines = int(preview.count(u'\n')) + 1 + (cut ? 1 : 0);
  return 28 + kStatementLineHeight + kStatementGap + 2 * kStatementSQLPadding + sqlLines * kStatementLineHeight +
         (error ? kStatementGap + 2 * kStatementErrorPadding + errorHeight : 0) + (chips ? kStatementGap + 20 : 0);
}

StatementBlock statementBlock(const QueryActivity& query, const QStringList& touched, double width, const QDateTime& now) {
  StatementBlock block;
  block.label = ActivityText::cellLabel(query);
  if (const auto rows = ActivityRowText::rowCountText(query.rowCount)) block.facts.append(*rows);
  if (const auto timing = ActivityRowText::timingText(query, now)) block.facts.append(*timing);
  block.badge = ActivityRowText::statusBadge(query.status);
  block.status = query.status;
  block.sql = ActivityRowText::sqlPreview(query.sql);
  block.cut = ActivityRowText::previewIsCut(query.sql);
  block.error = ActivityRowText::errorText(query);
  block.chips = ActivityRowText::chipLine(touched);
  if (block.error) block.errorHeight = errorHeightOf(*block.error, width);
  return block;
}

// The colour ranges of shown SQL previews, kept by their text: a running run's cards repaint on
// every tick. Emptied when the palette changes (the ranges hold colours) and when it grows large.
QHash<QString, QList<QTextLayout::FormatRange>>& sqlHighlightCache() {
  static QHash<QString, QList<QTextLayout::FormatRange>> cache;
  return cache;
}

constexpr qsizetype kMaxHighlightedPreviews = 512;

const QList<QTextLayout::FormatRange>& sqlFormats(const QString& preview) {
  auto& cache = sqlHighlightCache();
  const auto found = cache.constFind(preview);
  if (found != cache.cend()) return *found;
  if (cache.size() >= kMaxHighlightedPreviews) cache.clear();
  return *cache.insert(preview, SQLSyntaxColorizer::formats(preview));
}

void paintCopyButton(QPainter& painter, const QRectF& rect, bool copied, const Palette& palette) {
  painter.save();
  painter.setPen(QPen(palette.borderStrong, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), 5));
  const QColor ink = copied ? palette.successText : palette.textMid;
  paintSymbol(painter, QRectF(rect.left() + 5, rect.top(), 14, rect.height()),
              copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), symbolSide(10), ink);
  painter.setFont(systemFont(scaled(10), QFont::Medium));
  painter.setPen(ink);
  painter.drawText(rect.adjusted(21, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   copied ? QStringLiteral("Copied") : QStringLiteral("Copy SQL"));
  painter.restore();
}

// The label on the left; row count, duration and the badge on the right.
void paintStatementHeader(QPainter& painter, const StatementBlock& block, const QRectF& area, const Palette& palette) {
  const double y = area.top();
  const QRectF header(area.left(), y, area.width(), kStatementLineHeight);
  const QColor badgeColour = ActivityPaint::statusColor(block.status);
  painter.setFont(systemFont(scaled(9), QFont::Bold));
  const double badgeWidth = painter.fontMetrics().horizontalAdvance(block.badge) + 12;
  const QRectF badge(header.right() - badgeWidth, header.center().y() - 8, badgeWidth, 16);
  ActivityPaint::paintCapsule(painter, badge, block.badge, badgeColour, 0.14);
  double right = badge.left() - 9;
  painter.setFont(ThemeHolder::shared().monoFont(scaled(10.5)));
  painter.setPen(palette.textMuted2);
  for (auto k = block.facts.size(); k-- > 0;) {
    const double w = painter.fontMetrics().horizontalAdvance(block.facts[k]);
    painter.drawText(QRectF(right - w, y, w, kStatementLineHeight), Qt::AlignRight | Qt::AlignVCenter, block.facts[k]);
    right -= w + 9;
  }
  painter.setFont(ThemeHolder::shared().monoFont(scaled(10.5), QFont::Medium));
  painter.setPen(palette.textMuted);
  const double labelWidth = std::max(0.0, right - 8 - area.left());
  painter.drawText(QRectF(area.left(), y, labelWidth, kStatementLineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(block.label, Qt::ElideRight, int(labelWidth)));
}

// The SQL on its box from y, coloured as the editor colours SQL, line by line; returns the box's bottom.
double paintStatementSQL(QPainter& painter, const StatementBlock& block, const QRectF& area, double y,
                         const Palette& palette) {
  const int sqlLines = int(block.sql.count(u'\n')) + 1;
  const QRectF sqlBox(area.left(), y, area.width(),
                      2 * kStatementSQLPadding + (sqlLines + (block.cut ? 1 : 0)) * kStatementLineHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ActivityPaint::subtleFill(palette, 0.045, 0.03));
  painter.drawPath(roundedPath(sqlBox, 8));
  const QFont mono = ThemeHolder::shared().monoFont(scaled(11.5));
  painter.setFont(mono);
  painter.setPen(palette.sqlText);
  const QList<QTextLayout::FormatRange>& colours = sqlFormats(block.sql);
  painter.save();
  painter.setClipRect(sqlBox.adjusted(kStatementSQLPadding, 0, -kStatementSQLPadding, 0), Qt::IntersectClip);
  double lineY = y + kStatementSQLPadding;
  qsizetype lineStart = 0;
  for (const QString& line : block.sql.split(u'\n')) {
    QList<QTextLayout::FormatRange> lineColours;
    for (const QTextLayout::FormatRange& range : colours) {
      const qsizetype from = std::max<qsizetype>(range.start, lineStart);
      const qsizetype to = std::min<qsizetype>(range.start + range.length, lineStart + line.size());
      if (from < to) lineColours.append({int(from - lineStart), int(to - from), range.format});
    }
    QTextLayout layout(line, mono);
    layout.setFormats(lineColours);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    if (textLine.isValid()) textLine.setLineWidth(1e6);
    layout.endLayout();
    const double baseline = lineY + (kStatementLineHeight - QFontMetricsF(mono).height()) / 2;
    layout.draw(&painter, QPointF(area.left() + kStatementSQLPadding, baseline));
    lineY += kStatementLineHeight;
    lineStart += line.size() + 1;
  }
  painter.restore();
  if (block.cut) {
    painter.setFont(ThemeHolder::shared().monoFont(scaled(11)));
    painter.setPen(palette.textFaint2);
    painter.drawText(QRectF(area.left() + kStatementSQLPadding, lineY, area.width() - 2 * kStatementSQLPadding,
                            kStatementLineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("\u2026truncated"));
  }
  return sqlBox.bottom();
}

// The error box from y, wrapped whole, never cut to the card's width; returns the box's bottom.
double paintStatementError(QPainter& painter, const QString& error, double errorHeight, const QRectF& area, double y,
                           const Palette& palette) {
  const QRectF errorBox(area.left(), y, area.width(), 2 * kStatementErrorPadding + errorHeight);
  QColor fill = palette.error;
  fill.setAlphaF(0.07);
  QColor line = palette.error;
  line.setAlphaF(0.22);
  painter.setPen(QPen(line, 1));
  painter.setBrush(fill);
  painter.drawPath(roundedPath(errorBox.adjusted(0.5, 0.5, -0.5, -0.5), 8));
  paintSymbol(painter, QRectF(errorBox.left() + 8, errorBox.top() + kStatementErrorPadding, 12, kStatementLineHeight),
              QStringLiteral("exclamationmark.circle"), symbolSide(10.5), palette.error);
  painter.setFont(statementErrorFont());
  painter.setPen(palette.error);
  painter.drawText(errorBox.adjusted(27, kStatementErrorPadding, -10, -kStatementErrorPadding),
                   kStatementErrorFlags | Qt::AlignLeft | Qt::AlignTop, error);
  return errorBox.bottom();
}

// "Touches" and a chip for each table the statement touched, from y.
void paintTouchedChips(QPainter& painter, const QStringList& chips, const QRectF& area, double y,
                       const Palette& palette) {
  double x = area.left();
  painter.setFont(systemFont(scaled(9.5), QFont::DemiBold));
  painter.setPen(palette.textFaint2);
  const QString touches = QStringLiteral("Touches");
  const double touchesWidth = painter.fontMetrics().horizontalAdvance(touches);
  painter.drawText(QRectF(x, y, touchesWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, touches);
  x += touchesWidth + 6;
  painter.setFont(systemFont(scaled(10.5), QFont::Medium));
  const QColor accent = ThemeHolder::shared().highlightColor(&Palette::accent);
  for (const QString& chip : chips) {
    const double w = painter.fontMetrics().horizontalAdvance(chip) + 14;
    ActivityPaint::paintCapsule(painter, QRectF(x, y, w, 20), chip, accent, 0.12);
    x += w + 5;
  }
}

void paintStatementBlock(QPainter& painter, const StatementBlock& block, const QRectF& area, const Palette& palette) {
  paintStatementHeader(painter, block, area, palette);
  double y = paintStatementSQL(painter, block, area, area.top() + kStatementLineHeight + kStatementGap, palette);
  if (block.error) y = paintStatementError(painter, *block.error, block.errorHeight, area, y + kStatementGap, palette);
  if (!block.chips.isEmpty()) paintTouchedChips(painter, block.chips, area, y + kStatementGap, palette);
}

}  // namespace

void ActivityPaint::clearHighlightCache() { sqlHighlightCache().clear(); }

ActivityStatementList::ActivityStatementList(Hooks hooks) : m_hooks(std::move(hooks)) {}

ActivityStatementList::~ActivityStatementList() = default;

bool ActivityStatementList::setStatements(const QList<QueryActivity>& statements) {
  if (statements == m_statements) return false;
  // A streaming run changes its last statements and adds new ones: the others keep their height.
  m_kept.resize(size_t(statements.size()));
  for (qsizetype i = 0; i < statements.size(); ++i) {
    if (i >= m_statements.size() || !(statements[i] == m_statements[i])) m_kept[size_t(i)] = Kept{};
  }
  m_statements = statements;
  m_laidOutWidth = -1;
  return true;
}

void ActivityStatementList::invalidate() {
  std::fill(m_kept.begin(), m_kept.end(), Kept{});
  m_laidOutWidth = -1;
}

void ActivityStatementList::layOut(double width) {
  if (m_laidOutWidth == width && m_tops.size() == size_t(m_statements.size()) + 1) return;
  m_tops.resize(size_t(m_statements.size()) + 1);
  double y = 0;
  for (qsizetype i = 0; i < m_statements.size(); ++i) {
    Kept& kept = m_kept[size_t(i)];
    if (kept.width != width || kept.height < 0) {
      const QueryActivity& q = m_statements[i];
      const QString preview = ActivityRowText::sqlPreview(q.sql);
      const auto error = ActivityRowText::errorText(q);
      kept.height = statementHeight(preview, ActivityRowText::previewIsCut(q.sql), error,
                                    error ? errorHeightOf(*error, width) : 0, !m_hooks.touched(q.sql).isEmpty());
      kept.width = width;
    }
    m_tops[size_t(i)] = y;
    y += kept.height + 1;
  }
  m_tops.back() = y;
  m_laidOutWidth = width;
}

double ActivityStatementList::measure(double width) {
  layOut(width);
  return m_tops.back();
}

int ActivityStatementList::firstAt(double y) const {
  // The last statement whose top is at or above y.
  const auto end = m_tops.begin() + qsizetype(m_statements.size());
  const auto it = std::upper_bound(m_tops.begin(), end, y);
  return std::max(0, int(it - m_tops.begin()) - 1);
}

QRectF ActivityStatementList::statementRect(int index) const {
  if (index < 0 || size_t(index) + 1 >= m_tops.size()) return {};
  return QRectF(0, m_tops[size_t(index)], m_laidOutWidth, m_kept[size_t(index)].height);
}

QRectF ActivityStatementList::copyRect(int index, double width) const {
  const QRectF rect = statementRect(index);
  if (rect.isNull()) return {};
  return QRectF(width - 24 - kCopyWidth, rect.top() + 12, kCopyWidth, 20);
}

void ActivityStatementList::paint(QPainter& painter, const QRectF& visible, double width) {
  layOut(width);
  if (m_statements.isEmpty()) return;
  const auto& palette = ThemeHolder::shared().palette.get();
  const QDateTime now = m_hooks.now();
  for (int i = firstAt(visible.top()); i < m_statements.size() && m_tops[size_t(i)] <= visible.bottom(); ++i) {
    const QRectF rect = statementRect(i);
    if (i > 0) painter.fillRect(QRectF(0, rect.top() - 1, width, 1), palette.border);
    const QueryActivity& q = m_statements[i];
    const StatementBlock block = statementBlock(q, m_hooks.touched(q.sql), width, now);
    ++m_built;
    paintStatementBlock(painter, block, QRectF(24, rect.top() + 14, statementContentWidth(width), rect.height() - 28),
                        palette);
    paintCopyButton(painter, copyRect(i, width), m_hooks.copied(i), palette);
  }
}

bool ActivityStatementList::press(const QPointF& point, double width) {
  layOut(width);
  if (m_statements.isEmpty()) return false;
  const int i = firstAt(point.y());
  if (!copyRect(i, width).contains(point)) return false;
  m_hooks.copy(i);
  return true;
}

}  // namespace Wendrift
