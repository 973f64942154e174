#include "shell/ZoduEmptyScene.h"

#include <QLinearGradient>
#include <QPainter>

namespace Wendrift {

void paintZoduEmptyScene(QPainter& painter, const QRect& rect, ZoduEmptyScene::Kind kind, const Palette& palette) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  // Each scene's sky: light palettes fade into their accent at the horizon, dark ones deepen.
  QColor horizon = palette.accent;
  horizon.setAlphaF(palette.isLight ? 0.10f : 0.16f);
  switch (kind) {
    case ZoduEmptyScene::Kind::desert: horizon = QColor(214, 170, 110, 46); break;
    case ZoduEmptyScene::Kind::ice: horizon = QColor(120, 170, 220, 40); break;
    case ZoduEmptyScene::Kind::city:
    case ZoduEmptyScene::Kind::space: break;
  }
  gradient.setColorAt(0, palette.panelBg);
  gradient.setColorAt(0.55, palette.panelBg);
  gradient.setColorAt(1, horizon);
  painter.fillRect(rect, palette.panelBg);
  painter.fillRect(rect, gradient);
}

}  // namespace Wendrift
