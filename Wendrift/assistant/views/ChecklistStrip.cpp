#include "assistant/views/ChecklistStrip.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using WendriftAI::ChecklistItem;

namespace {

// The fold line: the checklist symbol, "Plan", the count and the chevron; all of it takes the
// click.
class ChecklistHeader : public QAbstractButton {
 public:
  ChecklistHeader(const ChecklistStrip& strip, const QList<ChecklistItem>& items, QWidget* parent)
      : QAbstractButton(parent), m_strip(strip), m_items(items) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const double text = QFontMetricsF(systemFont(12 * scale(), QFont::DemiBold)).height();
    return QSize(200, int(std::ceil(std::max(text, symbolSide(11)))));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette& colours = pal();
    double x = 0;
    const double mid = height() / 2.0;
    const double icon = symbolSide(11);
    paintSymbol(painter, QRectF(x, mid - icon / 2, icon, icon), QStringLiteral("checklist"), icon,
                ThemeHolder::shared().highlightColor(&Palette::accent));
    x += icon + 7;
    const QFont title = systemFont(12 * scale(), QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(colours.textHi);
    const QString plan = QStringLiteral("Plan");
    const double planWidth = QFontMetricsF(title).horizontalAdvance(plan);
    painter.drawText(QRectF(x, 0, planWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, plan);
    x += planWidth + 7;
    const QFont mono = ThemeHolder::shared().monoFont(11);
    painter.setFont(mono);
    painter.setPen(colours.textMuted);
    const QString count = ChecklistStrip::progressText(m_items);
    painter.drawText(QRectF(x, 0, QFontMetricsF(mono).horizontalAdvance(count) + 1, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, count);
    const double chevron = symbolSide(8);
    paintSymbol(painter, QRectF(width() - chevron, mid - chevron / 2, chevron, chevron),
                m_strip.isExpanded() ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), chevron,
                colours.textMuted2);
  }

 private:
  const ChecklistStrip& m_strip;
  const QList<ChecklistItem>& m_items;
};

}  // namespace

ChecklistStrip::ChecklistStrip(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(0);
  auto* header = new ChecklistHeader(*this, m_items, this);
  connect(header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
  m_header = header;
  column->addWidget(header);
  m_rows = new QWidget(this);
  m_rowsLayout = new QVBoxLayout(m_rows);
  m_rowsLayout->setContentsMargins(0, 8, 0, 0);
  m_rowsLayout->setSpacing(5);
  column->addWidget(m_rows);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  onThemeChange(this, [this] { restyle(); });
}

QString ChecklistStrip::progressText(const QList<ChecklistItem>& items) {
  const auto done = std::count_if(items.begin(), items.end(), [](const ChecklistItem& item) { return item.done; });
  return QString::number(done) + QLatin1Char('/') + QString::number(items.size());
}

void ChecklistStrip::setItems(const QList<ChecklistItem>& items) {
  if (items == m_items) return;
  m_items = items;
  rebuildRows();
  m_header->update();
}

void ChecklistStrip::setExpanded(bool expanded) {
  m_expanded = expanded;
  m_rows->setVisible(expanded);
  m_header->update();
  updateGeometry();
}

void ChecklistStrip::restyle() {
  m_header->updateGeometry();
  rebuildRows();
  update();
}

void ChecklistStrip::rebuildRows() {
  while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  const Palette& colours = pal();
  const double icon = symbolSide(11);
  for (const ChecklistItem& item : m_items) {
    auto* row = new QWidget(m_rows);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(7);
    line->setAlignment(Qt::AlignTop);
    auto* mark = new QLabel(row);
    mark->setPixmap(symbolPixmap(item.done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), icon,
                                 item.done ? colours.onlineDot : colours.textMuted2, devicePixelRatioF()));
    mark->setFixedSize(int(std::ceil(icon)), int(std::ceil(icon)) + 1);
    mark->setAlignment(Qt::AlignBottom | Qt::AlignLeft);
    line->addWidget(mark, 0, Qt::AlignTop);
    auto* text = new QLabel(item.text, row);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QFont font = systemFont(12 * scale());
    font.setStrikeOut(item.done);
    text->setFont(font);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, item.done ? colours.textMuted : colours.textMid);
    text->setPalette(palette);
    line->addWidget(text, 1);
    m_rowsLayout->addWidget(row);
    row->show();
  }
  m_rows->setVisible(m_expanded);
  updateGeometry();
}

void ChecklistStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Palette& colours = pal();
  painter.fillRect(rect(), colours.sidebarBg);
  painter.fillRect(QRect(0, 0, width(), 1), colours.border);
}

}  // namespace Wendrift
