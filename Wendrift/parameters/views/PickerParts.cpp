#include "parameters/views/PickerParts.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include "ui/theme/KitFont.h"
#include "ui/KitTiming.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift::PickerParts {

QDateTime now() {
  const auto since = KitTiming::clock().wallNow().time_since_epoch();
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), Qt::UTC);
}

void setTextColour(QWidget* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

void ScrollList::insertRow(QWidget* row) const { rows->insertWidget(rows->count() - 1, row); }

ScrollList makeScrollList(QWidget* parent, const QMargins& inset, int spacing) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* list = new QWidget;
  list->setAutoFillBackground(false);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(inset);
  rows->setSpacing(spacing);
  rows->addStretch(1);
  scroll->setWidget(list);
  return {scroll, list, rows};
}

void paintInputFrame(QPainter& painter, const QRectF& rect, double radius, const QColor& outline, double width) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  painter.fillPath(path, ThemeHolder::shared().palette->inputBg);
  painter.setPen(QPen(outline, width));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

PlainEntry::PlainEntry(std::function<QFont()> font, QWidget* parent) : QLineEdit(parent), m_font(std::move(font)) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

void PlainEntry::restyle() {
  const Palette& p = ThemeHolder::shared().palette.get();
  QPalette colours = palette();
  colours.setColor(QPalette::Base, Qt::transparent);
  colours.setColor(QPalette::Text, p.textHi);
  colours.setColor(QPalette::PlaceholderText, p.textFaint);
  setPalette(colours);
  setFont(m_font());
}

void PlainEntry::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (onFocus) onFocus(true);
}

void PlainEntry::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (onFocus) onFocus(false);
}

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
  } else {
    setFixedWidth(1);
  }
  setAttribute(Qt::WA_TransparentForMouseEvents);
  onThemeChange(this, [this] { update(); });
}

void Divider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), ThemeHolder::shared().palette->border); }

SymbolLabel::SymbolLabel(QString name, double pointSize, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_point(pointSize), m_color(std::move(color)) {
  const int side = int(std::ceil(symbolSide(pointSize)));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  onThemeChange(this, [this] { update(); });
}

void SymbolLabel::setSymbol(const QString& name) {
  m_name = name;
  update();
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSymbol(painter, QRectF(rect()), m_name, symbolSide(m_point), m_color());
}

FilledButton::FilledButton(const QString& text, int height, double radius, double fontSize, QWidget* parent)
    : QAbstractButton(parent), m_radius(radius), m_fontSize(fontSize) {
  setText(text);
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  onThemeChange(this, [this] { update(); });
}

QSize FilledButton::sizeHint() const { return QSize(120, height()); }

void FilledButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

void FilledButton::paintEvent(QPaintEvent*) {
  ThemeHolder& theme = ThemeHolder::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = theme.highlightColor(&Palette::accent);
  if (!isEnabled()) fill.setAlphaF(0.4f);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
  painter.fillPath(path, fill);
  painter.setFont(systemFont(m_fontSize * theme.fontScale.get(), QFont::DemiBold));
  painter.setPen(theme.textOnHighlight());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

SearchRow::SearchRow(Options options, std::function<void(const QString&)> onSearch, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
  setFixedHeight(m_options.height);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(m_options.inset, 0, m_options.inset, 0);
  row->setSpacing(7);
  auto glass = m_options.glassColor ? m_options.glassColor : [] { return ThemeHolder::shared().palette->textFaint2; };
  row->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), 11, glass, this));
  const double size = m_options.fontSize;
  m_entry = new PlainEntry([size] { return systemFont(size * ThemeHolder::shared().fontScale.get()); }, this);
  m_entry->setPlaceholderText(m_options.placeholder);
  row->addWidget(m_entry, 1);
  m_clear = new SymbolButton(QSize(16, 16), 11, [] {
    return SymbolButton::Look{QStringLiteral("xmark.circle.fill"), ThemeHolder::shared().palette->textMuted2};
  }, this);
  m_clear->setToolTip(tr("Clear"));
  m_clear->hide();
  row->addWidget(m_clear);
  connect(m_clear, &QAbstractButton::clicked, m_entry, [this] { m_entry->setText(QString()); });
  connect(m_entry, &QLineEdit::textChanged, this, [this, onSearch = std::move(onSearch)](const QString& text) {
    // The raw text decides: a search of spaces still shows the clear button.
    m_clear->setVisible(!text.isEmpty());
    if (onSearch) onSearch(text);
  });
  onThemeChange(this, [this] { update(); });
}

void SearchRow::paintEvent(QPaintEvent*) {
  if (!m_options.framed) return;
  QPainter painter(this);
  paintInputFrame(painter, QRectF(rect()), 8, ThemeHolder::shared().palette->borderInput, 1);
}

PickRow::PickRow(Content content, bool marked, QWidget* parent)
    : QAbstractButton(parent), m_content(std::move(content)), m_marked(marked) {
  setFixedHeight(m_content.height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  onThemeChange(this, [this] { update(); });
}

QSize PickRow::sizeHint() const { return QSize(200, m_content.height); }

void PickRow::paintEvent(QPaintEvent*) {
  ThemeHolder& theme = ThemeHolder::shared();
  const Palette& p = theme.palette.get();
  const double scale = theme.fontScale.get();
  const QColor highlight = theme.highlightColor(&Palette::accent);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_marked) {
    QColor tint = highlight;
    tint.setAlphaF(0.12f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, tint);
  }
  double right = width() - m_content.inset;
  if (m_marked) {
    const double side = symbolSide(10);
    paintSymbol(painter, QRectF(right - side, (height() - side) / 2, side, side), QStringLiteral("checkmark"), side, highlight);
    right -= side + 10;
  }
  if (m_content.trailing) {
    const QFont mono = theme.monoFont(10.5);
    const QString text = m_content.trailing();
    const double w = QFontMetricsF(mono).horizontalAdvance(text);
    painter.setFont(mono);
    painter.setPen(p.textMuted2);
    painter.drawText(QRectF(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, text);
    right -= w + 10;
  }
  // What trails the title keeps 10 points from it.
  const double left = m_content.inset;
  const double columnWidth = std::max(0.0, right - left);
  const QFont titleFont = systemFont(12.5 * scale, m_marked ? QFont::DemiBold : QFont::Normal);
  const QFontMetricsF titleMetrics(titleFont);
  double blockHeight = titleMetrics.height();
  QFont groupFont = systemFont(9.5 * scale);
  const QFontMetricsF groupMetrics(groupFont);
  if (!m_content.subtitle.isEmpty()) blockHeight += 1 + groupMetrics.height();
  double y = (height() - blockHeight) / 2;
  painter.setFont(titleFont);
  painter.setPen(p.textHi);
  painter.drawText(QRectF(left, y, columnWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(m_content.title, Qt::ElideRight, columnWidth));
  if (!m_content.subtitle.isEmpty()) {
    y += titleMetrics.height() + 1;
    painter.setFont(groupFont);
    painter.setPen(p.textFaint);
    painter.drawText(QRectF(left, y, columnWidth, groupMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     groupMetrics.elidedText(m_content.subtitle, Qt::ElideRight, columnWidth));
  }
}

}  // namespace Wendrift::PickerParts
