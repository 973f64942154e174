#include "shell/NothingOpenView.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "onboarding/ZoduEmptyScene.h"
#include "ui/KitPaintingParts.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

EmptyStateTheme makeTheme(EmptyStateTheme::Kind kind, QColor fg, double muted, double dim, QColor ghostBg,
                          QColor ghostBorder) {
  return EmptyStateTheme{kind, fg, withAlpha(fg, muted), withAlpha(fg, dim), ghostBg, ghostBorder};
}

QString colorCSS(const QColor& color) { return color.name(QColor::HexArgb); }

}  // namespace

const EmptyStateTheme& EmptyStateTheme::forPalette(const QString& paletteID) {
  using K = EmptyStateTheme::Kind;
  static const EmptyStateTheme space =
      makeTheme(K::space, QColor(242, 237, 228), 0.6, 0.38, withAlpha(Qt::white, 0.05), withAlpha(Qt::white, 0.12));
  static const EmptyStateTheme slate =
      makeTheme(K::slate, QColor(238, 242, 248), 0.62, 0.4, withAlpha(Qt::white, 0.05), withAlpha(Qt::white, 0.12));
  static const EmptyStateTheme cream =
      makeTheme(K::cream, QColor(42, 36, 25), 0.62, 0.42, QColor(Qt::white), withAlpha(QColor(60, 48, 28), 0.16));
  static const EmptyStateTheme snow = makeTheme(K::snow, QColor(22, 35, 47), 0.62, 0.44, withAlpha(Qt::white, 0.86),
                                                withAlpha(QColor(20, 30, 45), 0.14));
  if (paletteID == QLatin1String("slate")) return slate;
  if (paletteID == QLatin1String("warm")) return cream;
  if (paletteID == QLatin1String("snow")) return snow;
  return space;
}

ZoduEmptyScene::Kind EmptyStateTheme::sceneKind() const {
  switch (kind) {
    case Kind::space: return ZoduEmptyScene::Kind::space;
    case Kind::slate: return ZoduEmptyScene::Kind::city;
    case Kind::cream: return ZoduEmptyScene::Kind::desert;
    case Kind::snow: return ZoduEmptyScene::Kind::ice;
  }
  return ZoduEmptyScene::Kind::space;
}

EmptyStateButton::EmptyStateButton(const QString& title, const QString& shortcut, QWidget* parent)
    : QAbstractButton(parent), shortcutHint(shortcut) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
}

QSize EmptyStateButton::sizeHint() const {
  const double scale = ThemeHolder::shared().fontScale.get();
  const QFontMetricsF title(systemFont(13.5 * scale, QFont::DemiBold));
  const QFontMetricsF hint(ThemeHolder::shared().monoFont(11, QFont::Medium));
  const double width = 20 + title.horizontalAdvance(text()) + 10 + hint.horizontalAdvance(shortcutHint) + 20;
  const double height = 11 + std::max(title.height(), hint.height()) + 11;
  // Room below for the shadow and above for the hover lift.
  return QSize(int(std::ceil(width)) + 24, int(std::ceil(height)) + 24);
}

void EmptyStateButton::enterEvent(QEnterEvent* event) {
  m_hover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void EmptyStateButton::leaveEvent(QEvent* event) {
  m_hover = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void EmptyStateButton::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  Look from{size(), ratio, m_hover, hasFocus(), fg, shortcutColor, fill, stroke, shadow, text(), shortcutHint,
            ThemeHolder::shared().fontScale.get(), ThemeHolder::shared().highlightColor()};
  if (from != m_paintedFrom || m_painted.isNull()) {
    m_painted = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_painted.setDevicePixelRatio(ratio);
    m_painted.fill(Qt::transparent);
    QPainter into(&m_painted);
    paintButton(into);
    m_paintedFrom = from;
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), m_painted);
}

void EmptyStatePaintedOnce::paint(const std::function<void()>& plain) {
  if (m_painting || m_painted.isNull() || !m_paintedFrom || m_from() != *m_paintedFrom) {
    plain();
    // The image is made on the next turn: rendering the widget from inside a paint (a grab of
    // the window) would nest one rendering in another.
    if (!m_painting && !m_remakePending) {
      m_remakePending = true;
      QMetaObject::invokeMethod(&m_widget, [this] { remake(); }, Qt::QueuedConnection);
    }
    return;
  }
  QPainter painter(&m_widget);
  painter.drawImage(QPointF(0, 0), m_painted);
}

void EmptyStatePaintedOnce::remake() {
  m_remakePending = false;
  const qreal ratio = m_widget.devicePixelRatioF();
  QImage image(m_widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  m_painting = true;
  m_widget.render(&image, QPoint(), QRegion(), {});
  m_painting = false;
  m_painted = std::move(image);
  m_paintedFrom = m_from();
}

EmptyStateLook emptyStateLookOf(const QWidget& widget, const QString& text, unsigned states) {
  return {widget.size(), widget.devicePixelRatioF(), text,   widget.font(), widget.styleSheet(), widget.palette().cacheKey(),
          widget.isEnabled(), states};
}

EmptyStateLook EmptyStateLink::lookFrom() const {
  return emptyStateLookOf(*this, text(), unsigned(isDown()) | unsigned(hasFocus()) << 1 | unsigned(underMouse()) << 2);
}

void EmptyStateButton::paintButton(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF shape = QRectF(rect()).adjusted(12, 8, -12, -16);
  if (m_hover) shape.translate(0, -1);
  QPainterPath path;
  path.addRoundedRect(shape, 10, 10);
  if (shadow) {
    // A soft shadow of radius 10, 6 down, as stacked translucent outlines.
    for (int step = 10; step > 0; step -= 2) {
      QPainterPath blur;
      blur.addRoundedRect(shape.translated(0, 6).adjusted(-step / 2.0, -step / 2.0, step / 2.0, step / 2.0), 10 + step / 2.0,
                          10 + step / 2.0);
      painter.fillPath(blur, withAlpha(*shadow, shadow->alphaF() * 0.12));
    }
  }
  QColor base = fill;
  if (m_hover && shadow) base = base.lighter(106);
  painter.fillPath(path, base);
  if (stroke) {
    painter.setPen(QPen(*stroke, 1));
    painter.drawPath(path);
  }
  const double scale = ThemeHolder::shared().fontScale.get();
  const QFont titleFont = systemFont(13.5 * scale, QFont::DemiBold);
  const QFont hintFont = ThemeHolder::shared().monoFont(11, QFont::Medium);
  const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(text());
  const double hintWidth = QFontMetricsF(hintFont).horizontalAdvance(shortcutHint);
  double x = shape.center().x() - (titleWidth + 10 + hintWidth) / 2;
  painter.setFont(titleFont);
  painter.setPen(fg);
  painter.drawText(QRectF(x, shape.top(), titleWidth + 1, shape.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  x += titleWidth + 10;
  painter.setFont(hintFont);
  painter.setPen(shortcutColor);
  painter.drawText(QRectF(x, shape.top(), hintWidth + 1, shape.height()), Qt::AlignLeft | Qt::AlignVCenter, shortcutHint);
  if (hasFocus()) strokeFocusRing(painter, shape, 10, ThemeHolder::shared().highlightColor());
}

void emptyStateNewQuery(AppModel& model) {
  model.createQueryTab(QStringLiteral("Untitled query"), QString(), false);
}

void emptyStateNewNotebook(AppModel& model) {
  model.createNotebookTab(QStringLiteral("Untitled notebook"), QString(), false);
}

void emptyStateBrowseSchema(AppModel& model) { model.openTab(TabKind::schema, QStringLiteral("Schema")); }

NothingOpenView::NothingOpenView(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_scene(new ZoduEmptyScene(ZoduEmptyScene::Kind::space, this)) {
  // The scene fills the view behind its content, outside the layout.
  m_scene->lower();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 52, 24, 24);
  column->setSpacing(0);

  m_headline = new EmptyStateLabel(QStringLiteral("Nothing open"), this);
  m_headline->setAlignment(Qt::AlignHCenter);
  m_sentence = new EmptyStateLabel(
      QStringLiteral("Start with a query for a quick look, or a notebook when the question takes more than one step."), this);
  m_sentence->setAlignment(Qt::AlignHCenter);
  m_sentence->setWordWrap(true);
  m_sentence->setFixedWidth(420);

  m_newQuery = new EmptyStateButton(QStringLiteral("New Query"), QStringLiteral("Ctrl+T"), this);
  m_newNotebook = new EmptyStateButton(QStringLiteral("New Notebook"), QStringLiteral("Ctrl+N"), this);
  connect(m_newQuery, &QAbstractButton::clicked, this, [this] { emptyStateNewQuery(m_model); });
  connect(m_newNotebook, &QAbstractButton::clicked, this, [this] { emptyStateNewNotebook(m_model); });
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12 - 24);  // the buttons' shadow margins overlap
  buttons->addStretch();
  buttons->addWidget(m_newQuery);
  buttons->addWidget(m_newNotebook);
  buttons->addStretch();

  m_or = new EmptyStateLabel(QStringLiteral("or"), this);
  auto* schema = new EmptyStateLink(QStringLiteral("browse the schema"), this);
  schema->setFlat(true);
  schema->setCursor(Qt::PointingHandCursor);
  m_schema = schema;
  connect(m_schema, &QAbstractButton::clicked, this, [this] { emptyStateBrowseSchema(m_model); });
  auto* footer = new QHBoxLayout;
  footer->setSpacing(4);
  footer->addStretch();
  footer->addWidget(m_or);
  footer->addWidget(m_schema);
  footer->addStretch();

  column->addWidget(m_headline, 0, Qt::AlignHCenter);
  column->addSpacing(9);
  auto* sentenceRow = new QHBoxLayout;
  sentenceRow->addStretch();
  sentenceRow->addWidget(m_sentence);
  sentenceRow->addStretch();
  column->addLayout(sentenceRow);
  column->addSpacing(26 - 8);
  column->addLayout(buttons);
  column->addSpacing(20 - 16);
  column->addLayout(footer);
  column->addStretch();

  restyle();
  onThemeChange(this, [this] { restyle(); });
}

void NothingOpenView::restyle() {
  auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  const auto& theme = EmptyStateTheme::forPalette(palette.id);
  m_kind = theme.kind;
  m_scene->setKind(theme.sceneKind());
  const double scale = holder.fontScale.get();

  QFont headline = systemFont(29 * scale, QFont::DemiBold);
  headline.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
  m_headline->setFont(headline);
  m_headline->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCSS(theme.fg)));
  m_sentence->setFont(systemFont(14 * scale));
  m_sentence->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCSS(theme.muted)));
  m_or->setFont(systemFont(12.5 * scale));
  m_or->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCSS(theme.dim)));
  m_schema->setFont(systemFont(12.5 * scale, QFont::DemiBold));
  m_schema->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; }")
                              .arg(colorCSS(holder.highlightColor(&Palette::accent))));

  const QColor accent = holder.highlightColor(&Palette::accent);
  m_newQuery->fg = holder.textOnHighlight();
  m_newQuery->shortcutColor = withAlpha(holder.textOnHighlight(), 0.72);
  m_newQuery->fill = accent;
  m_newQuery->stroke.reset();
  m_newQuery->shadow = withAlpha(accent, 0.55);
  m_newNotebook->fg = theme.fg;
  m_newNotebook->shortcutColor = theme.dim;
  m_newNotebook->fill = theme.ghostBg;
  m_newNotebook->stroke = theme.ghostBorder;
  m_newNotebook->shadow.reset();
  for (auto* button : {m_newQuery, m_newNotebook}) {
    button->updateGeometry();
    button->update();
  }
  update();
}

void NothingOpenView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_scene->setGeometry(rect());
}

}  // namespace Wendrift
