#pragma once
#include <QWidget>

#include "ui/theme/Palette.h"

namespace Wendrift {

// The rounded frame of the document and chat panes: filled with a slot of the current palette,
// the content clipped to a rounded rectangle of radius 11, and outlined with the palette's
// `panelBorder` over the content. Put the content in a layout set on the panel. The chat panel
// passes `sidebarBg`, the document pane `panelBg`. Follows theme changes. Main thread only.
class RoundedPanel : public QWidget {
  Q_OBJECT
 public:
  explicit RoundedPanel(PaletteSlot fill, QWidget* parent = nullptr);

  static constexpr double kRadius = 11;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Outline;
  PaletteSlot m_fill;
  Outline* m_outline;
};

}  // namespace Wendrift
