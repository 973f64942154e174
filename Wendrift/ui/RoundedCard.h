#pragma once
#include <QMarginsF>
#include <QWidget>

namespace Wendrift {

// The card look of modals, popups and notices: a rounded rectangle of radius 10 filled with the
// palette's `modalBg`, a 1-point `borderStrong` outline and two drop shadows (black 0.22 blurred
// 28 down 16, black 0.10 blurred 4 down 2) cast by the card as a whole.
//
// The widget reserves room for its shadows: the card is its contentsRect(), the margins around it
// (shadowMargins()) hold the shadows. Put the content in a layout set on the card; the card does
// not clip it, so content reaching into a corner draws over the rounding. Restyles on every theme
// change. Main thread only.
class RoundedCard : public QWidget {
  Q_OBJECT
 public:
  explicit RoundedCard(QWidget* parent = nullptr);

  static constexpr double kRadius = 10;
  // How far the shadows reach beyond the card on each side (whole logical pixels).
  static QMargins shadowMargins();
  // The card's rectangle inside the widget.
  QRect cardRect() const { return contentsRect(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Paints the card look (shadows, fill, outline) on `card` with the current palette.
void paintRoundedCard(class QPainter& painter, const QRectF& card, double radius = RoundedCard::kRadius);

}  // namespace Wendrift
