#pragma once
#include <QPalette>
#include <QProxyStyle>
#include <QScrollArea>

namespace Wendrift {

struct Palette;

// The knob of a thin scroller within a scroll bar of `bounds` whose slider Qt places at `knob`:
// 6 points thick centred across the bar, 2 points shorter at each end; empty for an empty knob.
QRectF thinScrollerKnob(const QRectF& bounds, const QRectF& knob);
// Black at 0.32 on light palettes, white at 0.28 on dark ones.
QColor thinScrollerKnobColor(bool isLight);

// The process's style: Fusion, with thin overlay scroll bars everywhere (11 points, transient,
// no groove, a rounded 6-point knob that shows while scrolling or hovered and then fades). A
// LegacyThinScrollView keeps its bars beside the content, always shown, over `bodyBg`.
class OverlayScrollStyle : public QProxyStyle {
  Q_OBJECT
 public:
  OverlayScrollStyle();

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* data) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override;
  void polish(QWidget* widget) override;
  using QProxyStyle::polish;
  // The menu and tool bars' overflow buttons show the kit's chevron, in the theme's text colour.
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override;
};

// The application palette for `palette`, so that what Qt draws itself (texts, selections,
// tooltips, standard controls) follows the theme.
QPalette applicationPalette(const Palette& palette, const QColor& highlight, const QColor& textOnHighlight);

// Installs OverlayScrollStyle for the whole process and keeps QApplication's palette following
// the theme. Call once at launch, after the QApplication exists and before the app model is made
// (the desktop's light or dark preference is read from the platform palette first). Later calls
// do nothing. Main thread only.
void installOverlayScrollers();

}  // namespace Wendrift
