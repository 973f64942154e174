#pragma once
#include <QRectF>
#include <QSizeF>

// Where popups go. All rectangles are in top-left coordinates (y grows downward): the in-window
// layer's own coordinates, or screen coordinates for anchored popups. Pure; any thread.
namespace Wendrift {

// An in-window popup's card in a layer: its left inset and, opening downward, its top inset (the
// card's top edge), or, opening upward, its bottom inset (from the layer's bottom to the card's
// bottom edge). Centred popups sit at 18 % of the layer's height.
struct InWindowPlacement {
  bool centered = false;
  bool opensDown = true;
  double leading = 0;
  double top = 0;
  double bottom = 0;
};
InWindowPlacement inWindowPopupPlacement(QSizeF layer, const QRectF& anchor, double width, bool centered);

// Constants of anchored popups: margin to the screen edges, the transparent shadow margin around
// the card inside the panel, and the gap between anchor and card.
constexpr double kPopupScreenMargin = 8;
constexpr double kPopupShadowInset = 24;
constexpr double kPopupAnchorGap = 6;

// An anchored popup opens downward when the room below the anchor is at least the room above.
bool anchoredPopupOpensDown(const QRectF& anchor, const QRectF& visible);
// The panel's frame (card plus `inset` on every side, `panelSize` in all) for an anchor on a
// screen whose visible frame is `visible` (pass the anchor itself when there is no screen). The
// card's left edge follows the anchor's, kept 8 inside both sides of the visible frame (the left
// side winning); vertically there is no clamping.
QRectF anchoredPopupPanelFrame(const QRectF& anchor, const QRectF& visible, double width, QSizeF panelSize, bool opensDown,
                               double inset = kPopupShadowInset);

// A hover bubble of `bubbleSize` (without its transparent margin) next to the pointer, inside the
// visible frame `area`; returns the bubble's top-left corner.
// Help of disabled controls: 14 right of the pointer (left of it when it would cross the right
// edge less 8), at least 8 inside the left edge; its top 6 below the pointer, at least 8 below
// the top edge; the bottom is not limited.
QPointF disabledHelpBubbleOrigin(QPointF pointer, const QRectF& area, QSizeF bubbleSize);
// Reveal of truncated text: starts at the pointer, moved left to stay 8 inside the right edge but
// never less than 8 from the left edge; hangs 6 below the pointer when the room below is at least
// its height plus 14, else stands 6 above it.
QPointF revealBubbleOrigin(QPointF pointer, const QRectF& area, QSizeF bubbleSize);

}  // namespace Wendrift
