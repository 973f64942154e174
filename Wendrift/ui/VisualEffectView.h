#pragma once
#include <QWidget>

namespace Wendrift {

// The material behind floating elements (the document toast, the bottom toolbox). Without the
// desktop's blur it is a plain fill: `headerBg` on light palettes whatever material is asked
// for, `modalBg` at 0.94 opacity on dark ones. It switches with the palette. Main thread only.
class VisualEffectView : public QWidget {
  Q_OBJECT
 public:
  // The materials and blendings its users ask for, kept for the dark palettes' choice.
  enum class Material { headerView = 10, hudWindow = 13 };
  enum class Blending { behindWindow = 0, withinWindow = 1 };

  VisualEffectView(Material material = Material::hudWindow, Blending blending = Blending::withinWindow,
                   QWidget* parent = nullptr);

  // The material in effect under the current palette.
  Material effectiveMaterial() const;
  // The colour it fills with under the current palette.
  static QColor fillColor();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Material m_material;
  Blending m_blending;
};

}  // namespace Wendrift
