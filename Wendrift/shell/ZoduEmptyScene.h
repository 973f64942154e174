#pragma once

#include <QRect>

#include "ui/theme/Palette.h"

class QPainter;

namespace Wendrift {

// The backdrop scene behind the empty state. The illustrated scenes come with the onboarding
// work; until then each kind draws a quiet gradient in its palette's colours.
struct ZoduEmptyScene {
  enum class Kind { space, city, desert, ice };
};

void paintZoduEmptyScene(QPainter& painter, const QRect& rect, ZoduEmptyScene::Kind kind, const Palette& palette);

}  // namespace Wendrift
