#include "connections/FormPieces.h"

#include <QHBoxLayout>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/KitFont.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

PillButton::PillButton(const QString& text, std::function<Look()> look, QWidget* parent)
    : QAbstractButton(parent), m_look(std::move(look)) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  onThemeChange(this, [this] { restyle(); });
  restyle();
}

void PillButton::restyle() {
  const Look look = m_look();
  setFont(systemFont(look.fontSize * ThemeHolder::shared().fontScale.get(), look.weight));
  setFixedHeight(int(look.height));
  updateGeometry();
  update();
}

QSize PillButton::sizeHint() const {
  const Look look = m_look();
  const QFontMetricsF metrics(font());
  return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + 2 * look.padding)), int(look.height));
}

void PillButton::paintEvent(QPaintEvent*) {
  const Look look = m_look();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(look.dimOpacity);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, look.radius, look.radius);
  if (look.fillTop.isValid()) {
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, look.fillTop);
    gradient.setColorAt(1, look.fillBottom.isValid() ? look.fillBottom : look.fillTop);
    p.fillPath(shape, gradient);
  }
  if (look.outline.isValid()) {
    p.setPen(QPen(look.outline, 1));
    p.drawPath(shape);
  }
  p.setPen(look.text);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

namespace {
constexpr double kPickerChevron = 9;
constexpr double kPickerPadding = 10;
constexpr double kPickerGap = 6;
}  // namespace

MenuPicker::MenuPicker(QList<Item> items, QWidget* parent) : QAbstractButton(parent), m_items(std::move(items)) {
  if (!m_items.isEmpty()) m_current = m_items.first().value;
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setFixedHeight(26);
  connect(this, &QAbstractButton::clicked, this, &MenuPicker::openMenu);
  onThemeChange(this, [this] {
    setFont(systemFont(12 * ThemeHolder::shared().fontScale.get(), QFont::Medium));
    updateGeometry();
    update();
  });
  setFont(systemFont(12 * ThemeHolder::shared().fontScale.get(), QFont::Medium));
}

void MenuPicker::setCurrentValue(int value) {
  if (m_current == value) return;
  m_current = value;
  updateGeometry();
  update();
}

QString MenuPicker::currentLabel() const {
  for (const Item& item : m_items) {
    if (item.value == m_current) return item.label;
  }
  return QString();
}

void MenuPicker::openMenu() {
  if (m_menu) return;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);
  for (const Item& item : m_items) {
    QAction* action = menu->addAction(item.label);
    action->setCheckable(true);
    action->setChecked(item.value == m_current);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, value = item.value] { Q_EMIT picked(value); });
  }
  m_menu = menu;
  menu->popup(mapToGlobal(QPoint(0, height() + 2)));
}

QSize MenuPicker::sizeHint() const {
  const QFontMetricsF metrics(font());
  double widest = 0;
  for (const Item& item : m_items) widest = std::max(widest, metrics.horizontalAdvance(item.label));
  // As wide as the widest label, so the row does not shift as the choice changes.
  return QSize(int(std::ceil(widest + 2 * kPickerPadding + kPickerGap + kPickerChevron)), 26);
}

void MenuPicker::paintEvent(QPaintEvent*) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  const QColor tint = ThemeHolder::shared().highlightColor();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, 7, 7);
  p.fillPath(shape, withAlpha(tint, (isDown() || m_menu) ? 0.18 : 0.1));
  p.setPen(QPen(hasFocus() ? tint : palette.borderStrong, 1));
  p.drawPath(shape);
  p.setPen(tint);
  p.setFont(font());
  const QRectF textBox = QRectF(rect()).adjusted(kPickerPadding, 0, -(kPickerPadding + kPickerGap + kPickerChevron), 0);
  p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, currentLabel());
  const QRectF chevron(width() - kPickerPadding - kPickerChevron, (height() - kPickerChevron) / 2, kPickerChevron,
                       kPickerChevron);
  paintSymbol(p, chevron, QStringLiteral("chevron.down"), kPickerChevron, tint);
}

SectionCard::SectionCard(QWidget* parent) : QWidget(parent) {
  onThemeChange(this, [this] { update(); });
}

void SectionCard::paintEvent(QPaintEvent*) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(shape, palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.03) : QColor::fromRgbF(1, 1, 1, 0.02));
  p.setPen(QPen(palette.border, 1));
  p.drawPath(shape);
}

namespace {

class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedHeight(1);
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), ThemeHolder::shared().palette->border);
  }
};

}  // namespace

QWidget* makeSection(const QString& title, QWidget* card, QWidget* parent) {
  auto* section = new QWidget(parent);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* header = new SectionHeader(title, ThemeHolder::shared().palette->textMuted);
  titleRow->addWidget(header);
  titleRow->addWidget(new Hairline, 1, Qt::AlignVCenter);
  column->addLayout(titleRow);
  column->addWidget(card);
  return section;
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(alpha);
  return color;
}

void styleLabel(QLabel* label, double size, QFont::Weight weight, const QColor& color) {
  label->setFont(systemFont(size * ThemeHolder::shared().fontScale.get(), weight));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

QWidget* makeLabelColumn(const QString& title, const QString& explanation, QLabel** explanationLabel) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* titleLabel = new QLabel(title, column);
  auto* explanationText = new QLabel(explanation, column);
  explanationText->setWordWrap(true);
  const auto restyle = [titleLabel, explanationText] {
    const Palette& palette = ThemeHolder::shared().palette.get();
    styleLabel(titleLabel, 12.5, QFont::Medium, palette.textMid);
    styleLabel(explanationText, 10.5, QFont::Normal, palette.textMuted2);
  };
  restyle();
  onThemeChange(column, restyle);
  layout->addWidget(titleLabel);
  layout->addWidget(explanationText);
  if (explanationLabel) *explanationLabel = explanationText;
  return column;
}

QWidget* makeFormDivider() {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 10, 0, 10);
  layout->addWidget(new Hairline(holder));
  return holder;
}

}  // namespace Wendrift
