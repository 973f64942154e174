#include "ui/LegacyThinScrollView.h"
#include "ui/OverlayScrollStyle.h"

#include <QApplication>
#include <QEvent>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QVariantAnimation>

#include <chrono>
#include <optional>

#include "platform/SystemAppearance.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

QRectF thinScrollerKnob(const QRectF& b, const QRectF& k) {
  if (k.isEmpty()) return {};
  if (b.height() >= b.width()) return QRectF((b.width() - 6) / 2, k.y(), 6, k.height()).adjusted(0, 2, 0, -2);
  return QRectF(k.x(), (b.height() - 6) / 2, k.width(), 6).adjusted(2, 0, -2, 0);
}

QColor thinScrollerKnobColor(bool isLight) {
  return isLight ? QColor::fromRgbF(0, 0, 0, 0.32f) : QColor::fromRgbF(1, 1, 1, 0.28f);
}

namespace {

bool inLegacyView(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (qobject_cast<const LegacyThinScrollView*>(w)) return true;
  }
  return false;
}

// Shows a transient bar's knob while it scrolls or is hovered, then fades it out.
class KnobFader : public QObject {
 public:
  explicit KnobFader(QScrollBar* bar) : QObject(bar), m_bar(bar) {
    m_fade.setStartValue(1.0);
    m_fade.setEndValue(0.0);
    m_fade.setDuration(300);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setOpacity(v.toDouble()); });
    connect(bar, &QAbstractSlider::valueChanged, this, [this] { flash(); });
    connect(bar, &QAbstractSlider::rangeChanged, this, [this] { flash(); });
    bar->installEventFilter(this);
  }

  static double opacity(const QWidget* bar) {
    const QVariant v = bar->property("wendriftKnobOpacity");
    return v.isValid() ? v.toDouble() : 0.0;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Enter) {
      m_hovered = true;
      flash();
    } else if (event->type() == QEvent::Leave) {
      m_hovered = false;
      flash();
    }
    return false;
  }

 private:
  void flash() {
    using namespace std::chrono_literals;
    m_fade.stop();
    setOpacity(1.0);
    m_wait.reset();
    if (m_hovered) return;
    m_wait.emplace(KitTiming::after(800ms, this, [this] { m_fade.start(); }));
  }
  void setOpacity(double value) {
    m_bar->setProperty("wendriftKnobOpacity", value);
    m_bar->update();
  }
  QScrollBar* m_bar;
  QVariantAnimation m_fade;
  std::optional<WendriftKit::ScopedTask> m_wait;
  bool m_hovered = false;
};

// A kit symbol as an icon, drawn at whatever size and colour the theme has when it is painted.
class SymbolIconEngine : public QIconEngine {
 public:
  explicit SymbolIconEngine(QString name) : m_name(std::move(name)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const Palette& palette = ThemeHolder::shared().palette.get();
    const double side = std::min(rect.width(), rect.height()) * 0.75;
    paintSymbol(*painter, rect, m_name, side, mode == QIcon::Disabled ? palette.textFaint : palette.text);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }
  QIconEngine* clone() const override { return new SymbolIconEngine(m_name); }

 private:
  QString m_name;
};

}  // namespace

OverlayScrollStyle::OverlayScrollStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int OverlayScrollStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                  QStyleHintReturn* data) const {
  if (hint == SH_ScrollBar_Transient) return inLegacyView(widget) ? 0 : 1;
  return QProxyStyle::styleHint(hint, option, widget, data);
}

int OverlayScrollStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  if (metric == PM_ScrollBarExtent) return 11;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void OverlayScrollStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                            const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
  const Palette& palette = ThemeHolder::shared().palette.get();
  const bool legacy = inLegacyView(widget);
  if (legacy) painter->fillRect(option->rect, palette.bodyBg);
  const double opacity = legacy || !widget ? 1.0 : KnobFader::opacity(widget);
  if (opacity <= 0) return;
  const QRectF knob = thinScrollerKnob(QRectF(QPointF(0, 0), QSizeF(option->rect.size())),
                                       QRectF(subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget))
                                           .translated(-option->rect.topLeft()));
  if (knob.isEmpty()) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setOpacity(opacity);
  painter->translate(option->rect.topLeft());
  painter->fillPath(roundedPath(knob, 3), thinScrollerKnobColor(palette.isLight));
  painter->restore();
}

QIcon OverlayScrollStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
  // Every menu bar asks for its overflow button's icon as it is made; Fusion's is an image file,
  // whose reading loads and probes each of Qt's image format plugins before the first window.
  if (icon == SP_ToolBarHorizontalExtensionButton) return QIcon(new SymbolIconEngine(QStringLiteral("chevron.right")));
  if (icon == SP_ToolBarVerticalExtensionButton) return QIcon(new SymbolIconEngine(QStringLiteral("chevron.down")));
  return QProxyStyle::standardIcon(icon, option, widget);
}

void OverlayScrollStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  if (auto* bar = qobject_cast<QScrollBar*>(widget); bar && !bar->findChild<KnobFader*>(QString(), Qt::FindDirectChildrenOnly)) {
    new KnobFader(bar);
  }
}

QPalette applicationPalette(const Palette& p, const QColor& highlight, const QColor& textOnHighlight) {
  QPalette q;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    q.setColor(group, QPalette::Window, p.windowBg);
    q.setColor(group, QPalette::WindowText, disabled ? p.textFaint : p.text);
    q.setColor(group, QPalette::Base, p.inputBg);
    q.setColor(group, QPalette::AlternateBase, p.sidebarBg);
    q.setColor(group, QPalette::Text, disabled ? p.textFaint : p.textHi);
    q.setColor(group, QPalette::PlaceholderText, p.textFaint);
    q.setColor(group, QPalette::Button, p.inputBg);
    q.setColor(group, QPalette::ButtonText, disabled ? p.textFaint : p.text);
    q.setColor(group, QPalette::BrightText, p.error);
    q.setColor(group, QPalette::Highlight, highlight);
    q.setColor(group, QPalette::HighlightedText, textOnHighlight);
    q.setColor(group, QPalette::ToolTipBase, p.modalBg);
    q.setColor(group, QPalette::ToolTipText, p.textMid);
    q.setColor(group, QPalette::Link, p.accentText);
    q.setColor(group, QPalette::LinkVisited, p.accentText);
    q.setColor(group, QPalette::Light, p.isLight ? QColor(Qt::white) : p.headerBg.lighter(130));
    q.setColor(group, QPalette::Midlight, p.headerBg);
    q.setColor(group, QPalette::Mid, p.gutter);
    q.setColor(group, QPalette::Dark, p.textDim);
    q.setColor(group, QPalette::Shadow, Qt::black);
  }
  return q;
}

void installOverlayScrollers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The desktop's preference falls back on the platform palette, so read it before ours replaces it.
  SystemAppearance::shared();
  QApplication::setStyle(new OverlayScrollStyle);
  ThemeHolder& theme = ThemeHolder::shared();
  auto follow = [&theme] {
    QApplication::setPalette(applicationPalette(theme.palette.get(), theme.highlightColor(&Palette::accent), theme.textOnHighlight()));
  };
  follow();
  theme.palette.subscribe(qApp, follow);
  theme.highlightMode.subscribe(qApp, follow);
  theme.highlightHex.subscribe(qApp, follow);
  theme.profileAccentHex.subscribe(qApp, follow);
}

}  // namespace Wendrift
