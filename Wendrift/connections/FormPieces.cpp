#include "connections/FormPieces.h"

#include <QHBoxLayout>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/Hairline.h"
#include "ui/theme/KitFont.h"
#include "ui/ScrollingColumn.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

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

namespace {

// One row of a search popup: [initial circle] label … checkmark, the whole row pressable.
class SearchRow : public QAbstractButton {
 public:
  SearchRow(SearchPopup::Item item, int height, QWidget* parent) : QAbstractButton(parent), m_item(std::move(item)) {
    setText(m_item.label);
    setAccessibleName(m_item.label);
    setFixedHeight(height);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& palette = ThemeHolder::shared().palette.get();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
      QPainterPath hover;
      hover.addRoundedRect(QRectF(rect()), 7, 7);
      p.fillPath(hover, palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.05) : QColor::fromRgbF(1, 1, 1, 0.05));
    }
    double x = 9;
    const double right = width() - 9;
    if (m_item.badge) {
      const QRectF circle(x, (height() - 22) / 2.0, 22, 22);
      p.setPen(Qt::NoPen);
      p.setBrush(*m_item.badge);
      p.drawEllipse(circle);
      p.setPen(relativeLuminance(*m_item.badge) > 0.42 ? QColor(24, 25, 27) : QColor(Qt::white));
      p.setFont(systemFont(10, QFont::Bold));
      p.drawText(circle, Qt::AlignCenter, m_item.initial);
      x = circle.right() + 9;
    }
    const double check = symbolSide(10);
    const double textRight = m_item.chosen ? right - check - 9 : right;
    const QFont font = systemFont(12.5 * ThemeHolder::shared().fontScale.get(), QFont::Medium);
    p.setFont(font);
    p.setPen(palette.textHi);
    const QRectF textBox(x, 0, std::max(0.0, textRight - x), height());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(m_item.label, Qt::ElideRight, textBox.width()));
    if (m_item.chosen) {
      paintSymbol(p, QRectF(right - check, (height() - check) / 2, check, check), QStringLiteral("checkmark"), check,
                  m_item.checkColor.value_or(ThemeHolder::shared().highlightColor()));
    }
  }

 private:
  SearchPopup::Item m_item;
};

}  // namespace

SearchPopup::SearchPopup(QWidget* parent, Options options)
    : QFrame(parent, Qt::Popup),
      m_options(std::move(options)),
      m_search(new QLineEdit(this)),
      m_scroll(new QScrollArea(this)),
      m_list(new QWidget) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  const double scale = ThemeHolder::shared().fontScale.get();
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedWidth(m_options.width);
  setObjectName(QStringLiteral("SearchPopup"));
  setStyleSheet(QStringLiteral("#SearchPopup { background: %1; border: 1px solid %2; border-radius: 10px; }")
                    .arg(palette.modalBg.name(), cssColor(palette.borderStrong)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(11, 0, 11, 0);
  searchRow->setSpacing(7);
  auto* glass = new QLabel(this);
  glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 11, palette.textFaint2, devicePixelRatioF()));
  searchRow->addWidget(glass);
  m_search->setFrame(false);
  m_search->setPlaceholderText(m_options.placeholder);
  m_search->setFont(systemFont(12.5 * scale));
  m_search->setFixedHeight(38);
  m_search->setStyleSheet(QStringLiteral("background: transparent; color: %1;").arg(palette.textHi.name()));
  searchRow->addWidget(m_search, 1);
  column->addLayout(searchRow);
  column->addWidget(makeFormDivider());
  auto* rows = new QVBoxLayout(m_list);
  rows->setContentsMargins(5, 5, 5, 5);
  rows->setSpacing(1);
  m_list->setAutoFillBackground(false);
  m_scroll->setWidget(m_list);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->viewport()->setAutoFillBackground(false);
  m_list->setObjectName(QStringLiteral("SearchPopupList"));
  m_scroll->setObjectName(QStringLiteral("SearchPopupScroll"));
  m_scroll->viewport()->setObjectName(QStringLiteral("SearchPopupViewport"));
  m_scroll->setStyleSheet(QStringLiteral("#SearchPopupScroll, #SearchPopupViewport, #SearchPopupList "
                                         "{ background: transparent; }"));
  column->addWidget(m_scroll);
  connect(m_search, &QLineEdit::textChanged, this, &SearchPopup::fill);
  fill(QString());
}

SearchPopup* SearchPopup::show(QWidget* anchor, Options options) {
  auto* popup = new SearchPopup(anchor, std::move(options));
  popup->move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
  popup->QFrame::show();
  popup->m_search->setFocus();
  return popup;
}

QList<QAbstractButton*> SearchPopup::rows() const {
  QList<QAbstractButton*> shown;
  for (QAbstractButton* b : m_list->findChildren<QAbstractButton*>()) {
    if (b->isVisibleTo(m_list)) shown.append(b);
  }
  return shown;
}

void SearchPopup::fill(const QString& search) {
  auto* rows = static_cast<QVBoxLayout*>(m_list->layout());
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const QList<Item> items = m_options.items ? m_options.items(search) : QList<Item>();
  for (const Item& item : items) {
    auto* row = new SearchRow(item, m_options.rowHeight, m_list);
    connect(row, &QAbstractButton::clicked, this, [this, id = item.id] {
      const auto pick = m_options.onPick;
      close();
      if (pick) pick(id);
    });
    rows->addWidget(row);
  }
  if (items.isEmpty()) {
    auto* empty = new QLabel(m_options.emptyText, m_list);
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(0, 18, 0, 18);
    styleLabel(empty, 11.5, QFont::Normal, ThemeHolder::shared().palette.get().textFaint2);
    rows->addWidget(empty);
  }
  // The list is as tall as its rows up to the limit, then scrolls.
  m_list->adjustSize();
  m_scroll->setFixedHeight(std::min(m_options.maxListHeight, m_list->sizeHint().height()));
  adjustSize();
}

QScrollArea* SearchPopup::scrollArea() const { return m_scroll; }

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

QWidget* makeDivider(double opacity, int inset, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(inset, 0, inset, 0);
  layout->addWidget(new Hairline(holder, opacity));
  return holder;
}

QWidget* makeFormDivider() {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 10, 0, 10);
  layout->addWidget(new Hairline(holder));
  return holder;
}

}  // namespace Wendrift
