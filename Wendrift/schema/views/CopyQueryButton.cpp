#include "schema/views/CopyQueryButton.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>

#include "schema/views/SchemaBrowserRules.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

CopyQueryButton::CopyQueryButton(const QString& table, const QStringList& columns, QWidget* parent)
    : QAbstractButton(parent), m_table(table), m_columns(columns) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setToolTip(QStringLiteral("Copy a SELECT query for this table"));
  connect(this, &QAbstractButton::clicked, this, [this] { copy(); });
  onThemeChange(this, [this] {
    updateGeometry();
    update();
  });
}

QString CopyQueryButton::queryText(const QString& table, const QStringList& columns) {
  return SchemaRules::queryText(table, columns);
}

QSize CopyQueryButton::sizeHint() const {
  const QFontMetricsF metrics(systemFont(11 * scale(), QFont::Medium));
  const double text = std::max(metrics.horizontalAdvance(QStringLiteral("Copied")),
                               metrics.horizontalAdvance(QStringLiteral("Query")));
  return QSize(int(std::ceil(10 + symbolSide(10) + 5 + text + 10)), 26);
}

void CopyQueryButton::setTable(const QString& table, const QStringList& columns) {
  m_table = table;
  m_columns = columns;
  setCopied(false);
}

void CopyQueryButton::copy() {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(queryText(m_table, m_columns));
  setCopied(true);
}

void CopyQueryButton::setCopied(bool copied) {
  if (copied == m_copied) return;
  m_copied = copied;
  update();
  if (!copied) {
    m_reset.reset();
    return;
  }
  m_reset.emplace(KitTiming::after(std::chrono::milliseconds(1200), this, [this] { setCopied(false); }));
}

void CopyQueryButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Palette& p = pal();
  const QColor highlight = ThemeHolder::shared().highlightColor();
  const QColor ink = m_copied ? highlight : p.textMid;
  QColor outline = m_copied ? highlight : p.borderStrong;
  if (m_copied) outline.setAlphaF(0.4);
  strokeRounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, outline, 1);
  const double side = symbolSide(10);
  const QRectF icon(10, (height() - side) / 2, side, side);
  paintSymbol(painter, icon, m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), side, ink);
  painter.setFont(systemFont(11 * scale(), QFont::Medium));
  painter.setPen(ink);
  painter.drawText(QRectF(icon.right() + 5, 0, width() - icon.right() - 5, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   m_copied ? QStringLiteral("Copied") : QStringLiteral("Query"));
}

}  // namespace Wendrift
