#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <functional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/Screenshots.h>

#include "ui/KitAnimations.h"
#include "ui/KitTiming.h"
#include "ui/OverlayScrollStyle.h"
#include "ui/PanelResizeState.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift::KitTest {

// Resets the shared theme and resize state, and runs the kit's delays on a manual clock and
// executor; the fixture lets pending delays end before the clock goes.
class KitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    installOverlayScrollers();
    resetTheme();
    KitTiming::setClock(&clock);
  }
  void TearDown() override {
    PanelResizeState& r = PanelResizeState::shared();
    r.active.set(false);
    r.externalResize.set(false);
    r.externalResizeIsTransition.set(false);
    clock.advance(std::chrono::hours(1));
    executor.runUntilIdle();
    KitTiming::setClock(nullptr);
    resetTheme();
  }
  static void resetTheme() {
    ThemeHolder& t = ThemeHolder::shared();
    t.palette.set(Palette::defaultPalette());
    t.highlightMode.set(HighlightColorMode::theme);
    t.fontScale.set(1.0);
  }
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    executor.runUntilIdle();
  }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
};

// Shows `window` and makes it the active window, so that focus works offscreen.
inline bool showActive(QWidget& window) {
  window.show();
  QApplication::setActiveWindow(&window);
  return QApplication::activeWindow() == &window;
}

// Saves `view` on a window-coloured stage in every palette at scale 1 and in every palette at
// 1.15, as <name>-<palette id>[-115].png. `prepare` runs before each grab (after the theme
// changed), for views that must be brought into a state again.
inline void shootInEveryPalette(QWidget& view, const QString& name, QSize size = QSize(),
                                const std::function<void()>& prepare = {}) {
  ThemeHolder& theme = ThemeHolder::shared();
  QWidget stage;
  stage.setAttribute(Qt::WA_DontShowOnScreen);
  auto* layout = new QVBoxLayout(&stage);
  layout->setContentsMargins(16, 16, 16, 16);
  QWidget* oldParent = view.parentWidget();
  layout->addWidget(&view);
  for (double scale : {1.0, 1.15}) {
    for (const Palette& palette : Palette::all()) {
      theme.applyPalette(palette);
      theme.fontScale.set(scale);
      QPalette p = stage.palette();
      p.setColor(QPalette::Window, palette.windowBg);
      stage.setPalette(p);
      stage.setAutoFillBackground(true);
      showActive(stage);
      if (prepare) prepare();
      QApplication::processEvents();
      // A view is shot where its fades and springs end.
      finishAnimations(&stage);
      if (size.isValid()) {
        stage.resize(size);
      } else {
        stage.adjustSize();
      }
      QApplication::processEvents();
      const QString file = name + QLatin1Char('-') + palette.id + (scale > 1 ? QStringLiteral("-115") : QString());
      EXPECT_TRUE(WendriftTest::saveScreenshot(stage, file)) << file.toStdString();
    }
  }
  layout->removeWidget(&view);
  view.setParent(oldParent);
  theme.applyPalette(Palette::defaultPalette());
  theme.fontScale.set(1.0);
}

}  // namespace Wendrift::KitTest
