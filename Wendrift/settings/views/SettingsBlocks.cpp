#include "settings/views/SettingsBlocks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "parameters/views/ParamFormParts.h"
#include "ui/KitPaintingParts.h"
#include "ui/PillButton.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolButton.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift::SettingsBlocks {

namespace {

constexpr int kSettingsRowInset = 16;

// The colour at `alpha` of its own opacity: palette slots such as `border` are translucent.
QColor settingsAlpha(QColor color, double alpha) {
  color.setAlphaF(color.alphaF() * alpha);
  return color;
}

void styleLabel(QLabel* label, double size, QFont::Weight weight, PaletteSlot color, bool mono) {
  const auto restyle = [label, size, weight, color, mono] {
    label->setFont(mono ? ThemeHolder::shared().monoFont(size, weight) : systemFont(size * scale(), weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, pal().*color);
    label->setPalette(p);
  };
  restyle();
  onThemeChange(label, restyle);
}

// A row's content with the card's side inset.
QWidget* inset(QWidget* content) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(kSettingsRowInset, 0, kSettingsRowInset, 0);
  layout->addWidget(content);
  return box;
}

// The shape of the toggle and stepper rows: 56 high, the label, at least 8 points, the control.
// A caption that wraps in a narrow pane makes the row taller rather than being cut off.
QHBoxLayout* settingsRowShell(QWidget* row, const QString& title, const std::optional<QString>& caption) {
  row->setMinimumHeight(56);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(10);
  layout->addWidget(rowLabel(title, caption), 1);
  layout->addSpacing(8);
  return layout;
}

// Paints the input look (inputBg under a borderInput outline) behind the widget it watches.
class InputFrameFilter : public QObject {
 public:
  InputFrameFilter(QWidget* owner, double radius) : QObject(owner), m_radius(radius) { owner->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = static_cast<QWidget*>(watched);
      QPainter painter(w);
      painter.setRenderHint(QPainter::Antialiasing);
      ParamFormParts::paintFieldFrame(painter, QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius);
    }
    return false;
  }

 private:
  double m_radius;
};

}  // namespace

void frameAsInput(QWidget* widget, double radius) {
  new InputFrameFilter(widget, radius);
}

QLabel* label(const QString& text, double size, QFont::Weight weight, PaletteSlot color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  styleLabel(l, size, weight, color, false);
  return l;
}

QLabel* monoLabel(const QString& text, double size, QFont::Weight weight, PaletteSlot color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  styleLabel(l, size, weight, color, true);
  return l;
}

SettingsCard::SettingsCard(QWidget* parent) : QWidget(parent) {
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 2, 0, 2);
  m_layout->setSpacing(0);
  onThemeChange(this, [this] { update(); });
}

void SettingsCard::addRow(QWidget* row) {
  if (m_rows > 0) m_layout->addWidget(rowDivider());
  m_layout->addWidget(inset(row));
  ++m_rows;
}

void SettingsCard::addAttached(QWidget* widget) {
  m_layout->addWidget(inset(widget));
}

void SettingsCard::addFullWidth(QWidget* widget) {
  m_layout->addWidget(widget);
}

namespace {

// A card's fill and outline for one size, palette and pixel ratio.
struct SettingsCardLook {
  QSize size;
  double ratio = 0;
  QRgb fill = 0;
  QRgb outline = 0;
  QImage image;
};

// The card's shape is drawn once per size, palette and pixel ratio and then copied (the last few
// kept for every card: a page opened again, or its other cards of the same size, find them): a
// list in a card (the Trash) repaints the card under every row it scrolls, and stroking the whole
// outline anew each time cost more than the rows themselves.
const QImage& settingsCardLook(QSize size, double ratio) {
  static QList<SettingsCardLook> looks;
  const QRgb fill = pal().modalBg.rgba();
  const QRgb outline = pal().border.rgba();
  for (qsizetype i = 0; i < looks.size(); ++i) {
    const SettingsCardLook& look = looks.at(i);
    if (look.size == size && look.ratio == ratio && look.fill == fill && look.outline == outline) {
      if (i > 0) looks.move(i, 0);
      return looks.first().image;
    }
  }
  if (looks.size() >= 6) looks.removeLast();
  SettingsCardLook look{size, ratio, fill, outline, QImage((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied)};
  look.image.setDevicePixelRatio(ratio);
  look.image.fill(Qt::transparent);
  {
    QPainter into(&look.image);
    into.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    into.fillPath(roundedPath(card, 12), pal().modalBg);
    strokeRounded(into, card, 12, pal().border, 1);
  }
  looks.prepend(std::move(look));
  return looks.first().image;
}

}  // namespace

void SettingsCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), settingsCardLook(size(), devicePixelRatioF()));
}

QWidget* settingsGroup(const std::optional<QString>& title, QWidget* card) {
  auto* group = new QWidget;
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (title) {
    auto* header = new SectionHeader(*title, pal().textFaint2);
    layout->addWidget(header);
  }
  layout->addWidget(card);
  return group;
}

QWidget* rowDivider() {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("rowDivider"));
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  const auto restyle = [line] {
    QPalette p = line->palette();
    p.setColor(QPalette::Window, settingsAlpha(pal().border, 0.7));
    line->setPalette(p);
  };
  restyle();
  onThemeChange(line, restyle);
  return line;
}

QWidget* rowLabel(const QString& title, const std::optional<QString>& caption) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(label(title, 13, QFont::Medium, &Palette::textHi));
  if (caption) {
    QLabel* text = label(*caption, 11, QFont::Normal, &Palette::textMuted2);
    text->setWordWrap(true);
    layout->addWidget(text);
  }
  return box;
}

QWidget* toggleRow(const QString& title, const std::optional<QString>& caption, bool on,
                   std::function<void(bool)> set) {
  auto* row = new QWidget;
  QHBoxLayout* layout = settingsRowShell(row, title, caption);
  auto* toggle = new ParamFormParts::SwitchToggle(true);
  toggle->setObjectName(title);
  toggle->setAccessibleName(title);
  toggle->setChecked(on);
  QObject::connect(toggle, &QAbstractButton::toggled, toggle, [set = std::move(set)](bool value) { set(value); });
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  return row;
}

QWidget* stepperRow(const QString& title, const std::optional<QString>& caption, const QList<std::int64_t>& options,
                    std::int64_t value, const QString& display, std::function<void(std::int64_t)> set) {
  const int index = SettingsLogic::optionIndex(value, options);
  const int last = int(options.size()) - 1;
  auto* row = new QWidget;
  QHBoxLayout* layout = settingsRowShell(row, title, caption);
  auto* stepper = new QWidget;
  stepper->setObjectName(title);
  auto* steps = new QHBoxLayout(stepper);
  steps->setContentsMargins(1, 0, 1, 0);
  steps->setSpacing(0);
  const auto button = [](const QString& symbol, bool enabled) {
    auto* b = new SymbolButton(QSize(32, 30), 11, [symbol, enabled] {
      return SymbolButton::Look{symbol, enabled ? pal().textMid : pal().textFaint2, QColor(), 0};
    });
    b->setEnabled(enabled);
    b->setObjectName(symbol);
    return b;
  };
  auto* minus = button(QStringLiteral("minus"), index > 0);
  auto* plus = button(QStringLiteral("plus"), index < last);
  QObject::connect(minus, &QAbstractButton::clicked, minus,
                   [options, index, set] { set(SettingsLogic::stepDown(options, index)); });
  QObject::connect(plus, &QAbstractButton::clicked, plus,
                   [options, index, set] { set(SettingsLogic::stepUp(options, index)); });
  QLabel* shown = monoLabel(display, 13, QFont::Medium, &Palette::textHi);
  shown->setObjectName(QStringLiteral("value"));
  shown->setAlignment(Qt::AlignCenter);
  shown->setMinimumWidth(34);
  steps->addWidget(minus);
  steps->addWidget(shown);
  steps->addWidget(plus);
  frameAsInput(stepper, 8);
  layout->addWidget(stepper, 0, Qt::AlignVCenter);
  return row;
}

PillButton* pillButton(const QString& title, std::function<QColor()> text, std::function<QColor()> outline,
                       std::function<void()> action) {
  auto* button = new PillButton(title, [text = std::move(text), outline = std::move(outline)] {
    PillButton::Look look;
    look.text = text();
    look.outline = outline();
    look.fontSize = 11.5;
    look.weight = QFont::Medium;
    look.padding = 11;
    look.height = 28;
    look.radius = 7;
    return look;
  });
  button->setObjectName(title);
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] { action(); });
  return button;
}

QWidget* intervalChips(const QList<SettingsLogic::IntervalOption>& options, std::int64_t value,
                       std::function<void(std::int64_t)> set) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 12);
  layout->setSpacing(8);
  const std::optional<int> selected = SettingsLogic::selectedChip(value, options);
  for (int i = 0; i < options.size(); ++i) {
    const bool on = selected == i;
    auto* chip = new PillButton(options[i].label, [on] {
      const ThemeHolder& theme = ThemeHolder::shared();
      PillButton::Look look;
      look.text = on ? theme.highlightColor() : pal().textMuted;
      look.outline = on ? settingsAlpha(theme.highlightColor(), 0.4) : pal().panelBorder;
      const QColor fill = on ? settingsAlpha(theme.highlightColor(), 0.12)
                             : (pal().isLight ? QColor(0, 0, 0, 15) : QColor(255, 255, 255, 10));
      look.fillTop = fill;
      look.fillBottom = fill;
      look.fontSize = 12;
      look.weight = QFont::Medium;
      look.padding = 12;
      look.height = 30;
      look.radius = 7;
      return look;
    });
    chip->setObjectName(options[i].label);
    chip->setCheckable(true);
    chip->setChecked(on);
    QObject::connect(chip, &QAbstractButton::clicked, chip, [set, seconds = options[i].seconds] { set(seconds); });
    layout->addWidget(chip);
  }
  layout->addStretch(1);
  return row;
}

}  // namespace Wendrift::SettingsBlocks
