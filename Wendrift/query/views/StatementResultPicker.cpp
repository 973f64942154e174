#include "query/views/StatementResultPicker.h"

#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "ui/AnchoredPopupController.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

QFont badgeFont() { return systemFont(8.5 * ThemeHolder::shared().fontScale.get(), QFont::Bold); }

// Draws the kind badge at `x`, vertically centred in `height`; returns its width (0 for none).
double paintBadge(QPainter& painter, const QString& kind, double x, double height) {
  if (kind.isEmpty()) return 0;
  const auto& palette = ThemeHolder::shared().palette.get();
  const QFontMetricsF metrics(badgeFont());
  const QRectF badge(x, (height - metrics.height() - 4) / 2, metrics.horizontalAdvance(kind) + 10, metrics.height() + 4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.09) : QColor::fromRgbF(1, 1, 1, 0.06));
  painter.drawPath(roundedPath(badge, 4));
  painter.setFont(badgeFont());
  painter.setPen(palette.textMuted2);
  painter.drawText(badge, Qt::AlignCenter, kind);
  return badge.width();
}

class PickerRow : public QPushButton {
 public:
  PickerRow(StatementResultPicker::Item item, QWidget* parent) : QPushButton(parent), m_item(std::move(item)) {
    setFlat(true);
    setFixedHeight(30);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = ThemeHolder::shared().palette.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = systemFont(12.5 * ThemeHolder::shared().fontScale.get(), QFont::Medium);
    painter.setFont(font);
    painter.setPen(palette.textHi);
    const double labelWidth = QFontMetricsF(font).horizontalAdvance(m_item.label);
    painter.drawText(QRectF(10, 0, labelWidth + 1, height()), Qt::AlignVCenter, m_item.label);
    paintBadge(painter, m_item.kind, 10 + labelWidth + 8, height());
    if (m_item.isChosen) {
      paintSymbol(painter, QRectF(width() - 24, 0, 14, height()), QStringLiteral("checkmark"), symbolSide(10),
                  ThemeHolder::shared().highlightColor());
    }
  }

 private:
  StatementResultPicker::Item m_item;
};

}  // namespace

StatementResultPicker::StatementResultPicker(Binding<bool> isOpen, double width, QWidget* parent)
    : QAbstractButton(parent), m_isOpen(std::move(isOpen)), m_width(width) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(24);
  m_popup = new AnchoredPopupController(this);
  connect(this, &QAbstractButton::clicked, this, [this] { toggle(); });
  onThemeChange(this, [this] {
    updateGeometry();
    update();
  });
}

void StatementResultPicker::setItems(QList<Item> items, int chosen, std::function<void(int)> onSelect) {
  m_items = std::move(items);
  m_chosen = chosen;
  m_onSelect = std::move(onSelect);
  setEnabled(m_items.size() >= 2);
  updateGeometry();
  update();
}

QString StatementResultPicker::shownLabel() const {
  return m_chosen >= 0 && m_chosen < m_items.size() ? m_items[m_chosen].label : QString();
}

void StatementResultPicker::toggle() {
  if (m_items.size() < 2) return;
  if (m_popup->isOpen()) {
    m_popup->close();
    return;
  }
  m_isOpen.set(true);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* list = new QWidget(scroll);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(5, 5, 5, 5);
  column->setSpacing(1);
  for (int i = 0; i < m_items.size(); ++i) {
    auto* row = new PickerRow(m_items[i], list);
    connect(row, &QPushButton::clicked, this, [this, i] { pick(i); });
    column->addWidget(row);
  }
  scroll->setWidget(list);
  scroll->setFixedHeight(int(std::min(240.0, m_items.size() * 30.0 + (m_items.size() - 1) + 10)));
  m_popup->show(this, [this] { m_isOpen.set(false); }, scroll, m_width);
}

void StatementResultPicker::pick(int index) {
  if (index < 0 || index >= m_items.size()) return;
  if (m_onSelect) m_onSelect(index);
  m_popup->close();
  m_isOpen.set(false);
}

QSize StatementResultPicker::sizeHint() const {
  const QFont font = systemFont(11.5 * ThemeHolder::shared().fontScale.get(), QFont::Medium);
  double width = 8 + QFontMetricsF(font).horizontalAdvance(shownLabel()) + 6;
  const QString kind = m_chosen >= 0 && m_chosen < m_items.size() ? m_items[m_chosen].kind : QString();
  if (!kind.isEmpty()) width += QFontMetricsF(badgeFont()).horizontalAdvance(kind) + 10 + 6;
  width += symbolSide(8) + 8;
  return QSize(int(std::ceil(width)), 24);
}

void StatementResultPicker::paintEvent(QPaintEvent*) {
  const auto& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(isEnabled() ? 1 : 0.5);
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette.inputBg);
  painter.drawPath(roundedPath(shape, 6));
  strokeRounded(painter, shape, 6, palette.borderInput);
  const QFont font = systemFont(11.5 * ThemeHolder::shared().fontScale.get(), QFont::Medium);
  painter.setFont(font);
  painter.setPen(palette.textHi);
  const double labelWidth = QFontMetricsF(font).horizontalAdvance(shownLabel());
  painter.drawText(QRectF(8, 0, labelWidth + 1, height()), Qt::AlignVCenter, shownLabel());
  double x = 8 + labelWidth + 6;
  const QString kind = m_chosen >= 0 && m_chosen < m_items.size() ? m_items[m_chosen].kind : QString();
  const double badge = paintBadge(painter, kind, x, height());
  if (badge > 0) x += badge + 6;
  paintSymbol(painter, QRectF(x, 0, symbolSide(8), height()), QStringLiteral("chevron.down"), symbolSide(8),
              palette.textMuted2);
}

}  // namespace Wendrift
