#pragma once

#include <QApplication>
#include <QWidget>

#include <WendriftTest/Screenshots.h>

#include "ui/KitAnimations.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift::ParameterTest {

// Saves `view` as <name>-light.png and <name>-dark.png (when WENDRIFT_SCREENSHOTS is set), in the
// first light and the first dark palette; `prepare` runs after each change of palette.
inline void shootLightAndDark(QWidget& view, const QString& name, const std::function<void()>& prepare = {}) {
  ThemeHolder& theme = ThemeHolder::shared();
  const Palette before = theme.palette.get();
  for (const bool light : {true, false}) {
    for (const Palette& palette : Palette::all()) {
      if (palette.isLight != light) continue;
      theme.applyPalette(palette);
      QPalette p = view.palette();
      p.setColor(QPalette::Window, palette.windowBg);
      view.setPalette(p);
      view.setAutoFillBackground(true);
      if (prepare) prepare();
      QApplication::processEvents();
      finishAnimations(&view);
      QApplication::processEvents();
      WendriftTest::saveScreenshot(view, name + (light ? QStringLiteral("-light") : QStringLiteral("-dark")));
      break;
    }
  }
  theme.applyPalette(before);
}

}  // namespace Wendrift::ParameterTest
