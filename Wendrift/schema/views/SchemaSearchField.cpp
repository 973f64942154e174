#include "schema/views/SchemaSearchField.h"

#include <QAction>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

QIcon schemaFieldIcon(const QString& symbol, const QColor& color, double devicePixelRatio) {
  QPixmap pixmap = symbolPixmap(symbol, symbolSide(11), color, devicePixelRatio);
  return QIcon(pixmap);
}

}  // namespace

SchemaSearchField::SchemaSearchField(const QString& placeholder, QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(placeholder);
  setFixedHeight(30);
  setClearButtonEnabled(false);
  // The field paints its own rounded box: a style sheet of its own was parsed and polished for
  // every page opened, a good part of the page's fixed cost. The margins put the text where a
  // 1-point border and 4 points of padding would.
  setFrame(false);
  setTextMargins(5, 1, 5, 1);
  m_search = addAction(QIcon(), QLineEdit::LeadingPosition);
  m_clear = addAction(QIcon(), QLineEdit::TrailingPosition);
  m_clear->setToolTip(QStringLiteral("Clear"));
  m_clear->setText(QStringLiteral("Clear"));
  m_clear->setVisible(false);
  connect(m_clear, &QAction::triggered, this, [this] {
    clear();
    Q_EMIT textEdited(QString());
  });
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { m_clear->setVisible(!text.isEmpty()); });
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

void SchemaSearchField::restyle() {
  const Palette& p = pal();
  setFont(systemFont(12.5 * scale()));
  const double ratio = devicePixelRatioF();
  m_search->setIcon(schemaFieldIcon(QStringLiteral("magnifyingglass"), p.textFaint2, ratio));
  m_clear->setIcon(schemaFieldIcon(QStringLiteral("xmark.circle.fill"), p.textFaint2, ratio));
  QPalette palette = this->palette();
  // The box is painted below the line edit's own drawing, which fills nothing then.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, p.textHi);
  palette.setColor(QPalette::Highlight, ThemeHolder::shared().highlightColor());
  // The placeholder is the text's colour at half strength: what a styled field showed when made
  // (it showed `textFaint2` only after a theme change).
  QColor placeholder = p.textHi;
  placeholder.setAlpha(128);
  palette.setColor(QPalette::PlaceholderText, placeholder);
  setPalette(palette);
  update();
}

void SchemaSearchField::paintEvent(QPaintEvent* event) {
  {
    // A 1-point outline of radius 8 over a fill up to the outline's middle, built as a style
    // sheet's rounded border is, so that the field matches the app's styled fields pixel for
    // pixel: each side a 1-point bar between its corners, each corner two quarter-arcs of a
    // 1-point square-capped pen, one per side, which meet on the same pixel.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette& p = pal();
    const double w = width();
    const double h = height();
    constexpr double r = 8;
    constexpr double d = 2 * r - 1;
    QPainterPath fill;
    fill.moveTo(r, 0.5);
    fill.lineTo(w - r, 0.5);
    fill.arcTo(w - 0.5 - d, 0.5, d, d, 90, -90);
    fill.lineTo(w - 0.5, h - r);
    fill.arcTo(w - 0.5 - d, h - 0.5 - d, d, d, 0, -90);
    fill.lineTo(r, h - 0.5);
    fill.arcTo(0.5, h - 0.5 - d, d, d, 270, -90);
    fill.lineTo(0.5, r);
    fill.arcTo(0.5, 0.5, d, d, 180, -90);
    fill.closeSubpath();
    painter.fillPath(fill, p.inputBg);
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.borderInput);
    const QRectF sides[] = {QRectF(r, h - 1, w - 2 * r, 1), QRectF(w - 1, r, 1, h - 2 * r), QRectF(0, r, 1, h - 2 * r),
                            QRectF(r, 0, w - 2 * r, 1)};
    QPen pen(p.borderInput, 1, Qt::SolidLine, Qt::SquareCap);
    struct Arc {
      double x, y;
      int start, span;
    };
    // Bottom, right, left, top, each side's two corners after its bar.
    const Arc arcs[4][2] = {{{0.5, h - 2 * r + 0.5, -90, -45}, {w - 2 * r + 0.5, h - 2 * r + 0.5, -90, 45}},
                            {{w - 2 * r + 0.5, 0.5, 45, -45}, {w - 2 * r + 0.5, h - 2 * r + 0.5, 315, 45}},
                            {{0.5, 0.5, 135, 45}, {0.5, h - 2 * r + 0.5, 180, 45}},
                            {{0.5, 0.5, 135, -45}, {w - 2 * r + 0.5, 0.5, 45, 45}}};
    for (int side = 0; side < 4; ++side) {
      painter.setPen(Qt::NoPen);
      painter.drawRect(sides[side]);
      painter.setPen(pen);
      for (const Arc& arc : arcs[side]) painter.drawArc(QRectF(arc.x, arc.y, d, d), arc.start * 16, arc.span * 16);
    }
  }
  QLineEdit::paintEvent(event);
}

}  // namespace Wendrift
