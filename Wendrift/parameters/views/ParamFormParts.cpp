#include "parameters/views/ParamFormParts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>

#include <cmath>

#include "ui/FlowLayout.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift::ParamFormParts {

namespace {

QFont lookFont(const Look& look) {
  const ThemeHolder& theme = ThemeHolder::shared();
  if (look.mono) return theme.monoFont(look.fontSize, look.weight);
  return systemFont(look.fontSize * theme.fontScale.get(), look.weight);
}

// A chip of FlowChips: the value in the mono font on the highlight tint, 22 high.
class ValueChip : public QWidget {
 public:
  ValueChip(const QString& value, std::function<void(const QString&)> onRemove, QWidget* parent)
      : QWidget(parent), m_value(value) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, onRemove ? 5 : 8, 0);
    row->setSpacing(5);
    auto* text = new QLabel(value, this);
    text->setTextFormat(Qt::PlainText);
    styleLabel(text, 11.5, QFont::Normal, [] { return ThemeHolder::shared().highlightColor(); }, true);
    row->addWidget(text);
    if (onRemove) {
      auto* remove = new PaintedButton(
          [] {
            Look look;
            look.symbol = QStringLiteral("xmark");
            look.symbolSize = 8;
            QColor c = ThemeHolder::shared().highlightColor();
            c.setAlphaF(0.7);
            look.foreground = c;
            look.padding = 0;
            look.height = 14;
            return look;
          },
          this);
      QObject::connect(remove, &QAbstractButton::clicked, this, [onRemove, value] { onRemove(value); });
      row->addWidget(remove);
    }
    setFixedHeight(22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = ThemeHolder::shared().highlightColor();
    QColor fill = tint;
    fill.setAlphaF(0.12);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(r, 6), fill);
    tint.setAlphaF(0.25);
    strokeRounded(painter, r, 6, tint, 1);
  }

 private:
  QString m_value;
};

}  // namespace

PaintedButton::PaintedButton(std::function<Look()> look, QWidget* parent) : QAbstractButton(parent), m_look(std::move(look)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  onThemeChange(this, [this] { restyle(); });
  restyle();
}

void PaintedButton::restyle() {
  const Look look = m_look();
  setFixedHeight(look.height);
  updateGeometry();
  update();
}

QSize PaintedButton::sizeHint() const {
  const Look look = m_look();
  double width = 2 * look.padding;
  if (!look.symbol.isEmpty()) width += symbolSide(look.symbolSize);
  if (!look.text.isEmpty()) {
    width += QFontMetricsF(lookFont(look)).horizontalAdvance(look.text);
    if (!look.symbol.isEmpty()) width += look.spacing;
  }
  if (!look.trailingSymbol.isEmpty()) width += 8 + symbolSide(look.trailingSize);
  return QSize(int(std::ceil(width)), look.height);
}

QSize PaintedButton::minimumSizeHint() const {
  const Look look = m_look();
  return QSize(look.leading ? int(2 * look.padding) : sizeHint().width(), look.height);
}

void PaintedButton::paintEvent(QPaintEvent*) {
  const Look look = m_look();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(look.opacity);
  const QRectF r = QRectF(rect()).adjusted(look.strokeWidth / 2, look.strokeWidth / 2, -look.strokeWidth / 2,
                                           -look.strokeWidth / 2);
  if (look.shadow.isValid()) paintShadow(painter, r, look.radius, ShadowLayer{look.shadow, 2, QPointF(0, 1)});
  if (look.fill.isValid()) painter.fillPath(roundedPath(r, look.radius), look.fill);
  if (look.stroke.isValid()) strokeRounded(painter, r, look.radius, look.stroke, look.strokeWidth);
  const QFont font = lookFont(look);
  const double symbol = look.symbol.isEmpty() ? 0 : symbolSide(look.symbolSize);
  const double textWidth = look.text.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(look.text);
  const double trailing = look.trailingSymbol.isEmpty() ? 0 : symbolSide(look.trailingSize);
  const double gap = symbol > 0 && textWidth > 0 ? look.spacing : 0;
  const double available = width() - 2 * look.padding - (trailing > 0 ? trailing + 8 : 0);
  const double content = std::min(available, symbol + gap + textWidth);
  double x = look.leading ? look.padding : look.padding + std::max(0.0, (available - content) / 2);
  if (symbol > 0) {
    paintSymbol(painter, QRectF(x, (height() - symbol) / 2, symbol, symbol), look.symbol, symbol, look.foreground);
    x += symbol + gap;
  }
  if (textWidth > 0) {
    painter.setFont(font);
    painter.setPen(look.foreground);
    const double room = std::max(0.0, look.padding + available - x);
    const QString shown = QFontMetricsF(font).elidedText(look.text, Qt::ElideRight, room);
    painter.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
  }
  if (trailing > 0) {
    const QRectF box(width() - look.padding - trailing, (height() - trailing) / 2, trailing, trailing);
    paintSymbol(painter, box, look.trailingSymbol, trailing, look.trailingColor.isValid() ? look.trailingColor : look.foreground);
  }
  if (hasFocus()) strokeRounded(painter, r, look.radius, ThemeHolder::shared().highlightColor(), 1.5);
}

void paintFieldFrame(QPainter& painter, const QRectF& rect, double radius, bool open) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const double width = open ? 1.5 : 1;
  const QRectF r = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  painter.fillPath(roundedPath(r, radius), theme.palette->inputBg);
  strokeRounded(painter, r, radius, open ? theme.highlightColor() : theme.palette->borderInput, width);
}

void paintCheckBox(QPainter& painter, const QRectF& box, bool on) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const QRectF r = box.adjusted(0.75, 0.75, -0.75, -0.75);
  const QColor accent = theme.highlightColor();
  if (on) painter.fillPath(roundedPath(r, 4), accent);
  strokeRounded(painter, r, 4, on ? accent : theme.palette->textFaint2, 1.5);
  if (on) {
    const double side = symbolSide(9);
    paintSymbol(painter, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
                QStringLiteral("checkmark"), side, theme.textOnHighlight());
  }
}

FieldFrame::FieldFrame(double radius, QWidget* parent) : QWidget(parent), m_radius(radius) {
  setAttribute(Qt::WA_StyledBackground, false);
  onThemeChange(this, [this] { update(); });
}

void FieldFrame::setErrorOutline(bool error) {
  if (error == m_error) return;
  m_error = error;
  update();
}

void FieldFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintFieldFrame(painter, QRectF(rect()), m_radius);
  if (m_error) {
    QColor error = ThemeHolder::shared().palette->error;
    error.setAlphaF(0.55);
    strokeRounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, error, 1);
  }
}

FlowChips::FlowChips(QStringList values, std::function<void(const QString&)> onRemove, QWidget* parent)
    : QWidget(parent), m_values(std::move(values)) {
  auto* flow = new FlowLayout(6, 6, this);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const QString& value : m_values) flow->addWidget(new ValueChip(value, onRemove, this));
}

SwitchToggle::SwitchToggle(bool large, QWidget* parent) : QAbstractButton(parent), m_large(large) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
  onThemeChange(this, [this] { update(); });
}

QSize SwitchToggle::sizeHint() const { return m_large ? QSize(40, 23) : QSize(32, 18); }

void SwitchToggle::paintEvent(QPaintEvent*) {
  const ThemeHolder& theme = ThemeHolder::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = track.height() / 2;
  const bool on = isChecked();
  const QColor off = theme.palette->tint(0.24, 0.16);
  painter.fillPath(roundedPath(track, radius), on ? theme.highlightColor() : off);
  strokeRounded(painter, track, radius, on ? theme.highlightColor() : theme.palette->borderStrong, 1);
  const double knob = height() - 4;
  const QRectF circle(on ? width() - 2 - knob : 2, 2, knob, knob);
  paintShadow(painter, circle, knob / 2, ShadowLayer{QColor(0, 0, 0, 56), 1.5, QPointF(0, 1)});
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(circle);
}

PaintedButton* symbolButton(const QString& symbol, double size, std::function<QColor()> color, QSize box,
                            const QString& tip, QWidget* parent) {
  auto* button = new PaintedButton(
      [symbol, size, color = std::move(color), box] {
        Look look;
        look.symbol = symbol;
        look.symbolSize = size;
        look.foreground = color();
        look.padding = 0;
        look.height = box.height();
        return look;
      },
      parent);
  button->setFixedSize(box);
  button->setToolTip(tip);
  return button;
}

void clearLayoutLater(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(alpha);
  return color;
}

void styleEntry(QLineEdit* entry, std::function<QFont()> font, std::function<QColor()> color) {
  entry->setFrame(false);
  auto apply = [entry, font = std::move(font), color = std::move(color)] {
    entry->setFont(font());
    entry->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }").arg(color().name()));
  };
  onThemeChange(entry, apply);
  apply();
}

void styleLabel(QWidget* label, double size, QFont::Weight weight, std::function<QColor()> color, bool mono) {
  auto apply = [label, size, weight, color = std::move(color), mono] {
    const ThemeHolder& theme = ThemeHolder::shared();
    label->setFont(mono ? theme.monoFont(size, weight) : systemFont(size * theme.fontScale.get(), weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color());
    palette.setColor(QPalette::Text, color());
    label->setPalette(palette);
  };
  onThemeChange(label, apply);
  apply();
}

}  // namespace Wendrift::ParamFormParts
