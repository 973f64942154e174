#include <gtest/gtest.h>

#include <QClipboard>
#include <QEnterEvent>
#include <QHoverEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "ui/DisabledHelpController.h"
#include "ui/DisabledHelpTracker.h"
#include "ui/HoverRevealController.h"
#include "ui/RevealFullTextModifier.h"
#include "ui/theme/KitFont.h"
#include "ui/OverflowText.h"
#include "ui/LegacyThinScrollView.h"
#include "ui/OverlayScrollStyle.h"
#include "ui/SymbolButton.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

class BubbleFixture : public KitTest::KitFixture {
 protected:
  void SetUp() override {
    KitFixture::SetUp();
    setKitPointerSource([this] { return pointer; });
  }
  void TearDown() override {
    DisabledHelpController::shared().hide();
    HoverRevealController::shared().hide();
    setKitPointerSource(nullptr);
    KitFixture::TearDown();
  }
  static void enter(QWidget* w) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(w, &event);
  }
  static void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
  }
  // A line with a copy button that reveals after 0.4 s.
  static OverflowText::Options revealOptions() {
    OverflowText::Options options;
    options.font = systemFont(12);
    options.revealDelay = 0.4;
    options.trailingCopy = true;
    return options;
  }
  static QPoint centre(QWidget* w) { return w->mapToGlobal(w->rect().center()); }
  QPoint pointer;
};

TEST_F(BubbleFixture, DisabledHelpShowsWhileThePointerRestsAndTheWatchdogCloses) {
  QWidget window;
  window.resize(400, 200);
  auto* save = new QPushButton("Save", &window);
  save->setGeometry(10, 10, 100, 30);
  auto* run = new QPushButton("Run", &window);
  run->setGeometry(200, 10, 100, 30);
  auto* help = new DisabledHelpTracker(save, "Connect to a database first");
  new DisabledHelpTracker(run, "Nothing to run");
  ASSERT_TRUE(KitTest::showActive(window));
  DisabledHelpController& c = DisabledHelpController::shared();

  // Enabled: the reason is no help, and no hint.
  pointer = centre(save);
  enter(save);
  EXPECT_EQ(c.bubble(), nullptr);
  EXPECT_TRUE(save->accessibleDescription().isEmpty());

  save->setEnabled(false);
  run->setEnabled(false);
  EXPECT_TRUE(help->armed());
  EXPECT_EQ(save->accessibleDescription(), "Connect to a database first");
  enter(save);
  ASSERT_NE(c.bubble(), nullptr);
  EXPECT_EQ(c.owner(), save);
  const QRect bubble = c.bubble()->bubbleRect().translated(c.bubble()->pos());
  EXPECT_EQ(bubble.topLeft(), pointer + QPoint(14, 6));
  EXPECT_TRUE(c.bubble()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(c.bubble()->testAttribute(Qt::WA_ShowWithoutActivating));
  advance(100ms);
  EXPECT_NE(c.bubble(), nullptr);  // the pointer is still on the control

  // Straight to another disabled control: its enter comes before the first's hide runs.
  leave(save);
  pointer = centre(run);
  enter(run);
  executor.runUntilIdle();
  ASSERT_NE(c.bubble(), nullptr);
  EXPECT_EQ(c.owner(), run);
  leave(save);  // late, from a control that no longer owns the bubble
  executor.runUntilIdle();
  EXPECT_EQ(c.owner(), run);

  // The pointer leaves without a leave event: the next check closes it.
  pointer = QPoint(-500, -500);
  advance(100ms);
  EXPECT_EQ(c.bubble(), nullptr);
  EXPECT_FALSE(c.watchdogRunning());

  // The window hides under a bubble.
  pointer = centre(save);
  enter(save);
  ASSERT_NE(c.bubble(), nullptr);
  window.hide();
  advance(100ms);
  EXPECT_EQ(c.bubble(), nullptr);
}

TEST(RevealRule, OnlyTextMoreThanAPointWider) {
  EXPECT_FALSE(revealPossible(101, 100));
  EXPECT_FALSE(revealPossible(101.4, 100));
  EXPECT_TRUE(revealPossible(102, 100));
  EXPECT_FALSE(revealPossible(50, 100));
}

TEST_F(BubbleFixture, RevealWaitsItsDelayAndGivesTheBubbleAGrace) {
  QWidget window;
  window.resize(400, 200);
  const OverflowText::Options options = revealOptions();
  const QString full = QStringLiteral("public.orders_with_a_very_long_name_that_will_not_fit");
  auto* line = new OverflowText(full, options, &window);
  line->setGeometry(10, 10, 120, 20);
  auto* fits = new OverflowText("short", options, &window);
  fits->setGeometry(10, 50, 300, 20);
  ASSERT_TRUE(KitTest::showActive(window));
  HoverRevealController& c = HoverRevealController::shared();
  EXPECT_TRUE(line->shownText().endsWith(QChar(0x2026)));
  EXPECT_FALSE(line->copyButton()->isVisible());

  pointer = centre(line);
  enter(line);
  EXPECT_TRUE(line->copyButton()->isVisible());
  advance(300ms);
  leave(line);  // before the delay: nothing
  advance(200ms);
  EXPECT_EQ(c.bubble(), nullptr);
  enter(line);
  advance(400ms);
  ASSERT_NE(c.bubble(), nullptr);
  EXPECT_EQ(c.currentID(), line->reveal()->id());
  EXPECT_FALSE(c.bubble()->testAttribute(Qt::WA_TransparentForMouseEvents));
  QPointer<HoverBubble> first = c.bubble();
  enter(line);  // again while open: the same bubble stays
  advance(400ms);
  EXPECT_EQ(c.bubble(), first.data());

  leave(line);
  advance(100ms);
  c.panelHover(true);  // into the bubble within the grace
  advance(200ms);
  EXPECT_NE(c.bubble(), nullptr);
  c.panelHover(false);
  advance(149ms);
  EXPECT_NE(c.bubble(), nullptr);
  advance(1ms);
  EXPECT_EQ(c.bubble(), nullptr);

  // A line that fits never reveals; a menu closes a bubble and holds new ones back.
  enter(fits);
  advance(1s);
  EXPECT_EQ(c.bubble(), nullptr);
  enter(line);
  advance(400ms);
  ASSERT_NE(c.bubble(), nullptr);
  QMenu menu;
  menu.addAction("Copy");
  menu.show();
  EXPECT_EQ(c.bubble(), nullptr);
  leave(line);
  enter(line);
  advance(400ms);
  EXPECT_EQ(c.bubble(), nullptr);
  menu.hide();
  EXPECT_FALSE(c.menuTracking());

  // The line going away closes its bubble at once.
  enter(line);
  advance(400ms);
  ASSERT_NE(c.bubble(), nullptr);
  delete line;
  EXPECT_EQ(c.bubble(), nullptr);
}

TEST_F(BubbleFixture, RevealRestsOnTheTextNotOnTheCopyButtonsRoom) {
  QWidget window;
  window.resize(400, 200);
  const OverflowText::Options options = revealOptions();
  auto* line = new OverflowText(QStringLiteral("public.orders_with_a_very_long_name_that_will_not_fit"), options, &window);
  line->setGeometry(10, 10, 120, 20);
  ASSERT_TRUE(KitTest::showActive(window));
  HoverRevealController& c = HoverRevealController::shared();
  const QPointF room(line->width() - 4, 10);
  const QPointF text(20, 10);
  const auto move = [&](QPointF from, QPointF to) {
    QHoverEvent event(QEvent::HoverMove, to, QPointF(line->mapToGlobal(to)), from);
    QApplication::sendEvent(line, &event);
  };
  pointer = line->mapToGlobal(room.toPoint());
  QEnterEvent entered(room, room, QPointF(pointer));
  QApplication::sendEvent(line, &entered);
  EXPECT_TRUE(line->copyButton()->isVisible());
  advance(1s);
  EXPECT_EQ(c.bubble(), nullptr);
  move(room, text);
  advance(400ms);
  ASSERT_NE(c.bubble(), nullptr);
  move(text, room);  // onto the button's room: like leaving the text
  advance(150ms);
  EXPECT_EQ(c.bubble(), nullptr);
}

TEST_F(BubbleFixture, EachCopyClickResetsOnItsOwnTimer) {
  OverflowText::Options options;
  options.font = systemFont(12);
  options.trailingCopy = true;
  options.copyAlwaysVisible = true;
  OverflowText line("select 1", options);
  line.resize(200, 20);
  line.show();
  ASSERT_TRUE(line.copyButton()->isVisible());
  QTest::mouseClick(line.copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "select 1");
  EXPECT_TRUE(line.copied());
  advance(1000ms);
  QTest::mouseClick(line.copyButton(), Qt::LeftButton);
  advance(200ms);
  EXPECT_FALSE(line.copied());  // the first click's reset
}

TEST(ThinScrollerRule, KnobRectanglesAndColours) {
  EXPECT_EQ(thinScrollerKnob(QRectF(0, 0, 11, 300), QRectF(0, 40, 11, 100)), QRectF(2.5, 42, 6, 96));
  EXPECT_EQ(thinScrollerKnob(QRectF(0, 0, 300, 11), QRectF(40, 0, 100, 11)), QRectF(42, 2.5, 96, 6));
  EXPECT_TRUE(thinScrollerKnob(QRectF(0, 0, 11, 300), QRectF()).isEmpty());
  EXPECT_EQ(thinScrollerKnobColor(true), QColor::fromRgbF(0, 0, 0, 0.32f));
  EXPECT_EQ(thinScrollerKnobColor(false), QColor::fromRgbF(1, 1, 1, 0.28f));
}

TEST_F(BubbleFixture, ScrollBarsAreThinAndTransientButInLegacyViews) {
  installOverlayScrollers();
  QScrollArea plain;
  LegacyThinScrollView legacy;
  for (QScrollArea* area : {&plain, static_cast<QScrollArea*>(&legacy)}) {
    auto* tall = new QWidget;
    tall->setFixedSize(200, 2000);
    area->setWidget(tall);
    area->resize(240, 300);
    area->show();
  }
  QStyle* style = QApplication::style();
  EXPECT_EQ(style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, plain.verticalScrollBar()), 11);
  EXPECT_TRUE(style->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, plain.verticalScrollBar()));
  EXPECT_FALSE(style->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, legacy.verticalScrollBar()));
  // The application palette follows the theme.
  ThemeHolder::shared().applyPalette(Palette::forID("slate"));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), Palette::forID("slate").windowBg);
  plain.verticalScrollBar()->setValue(300);
  KitTest::shootInEveryPalette(plain, "thin-scroller", QSize(280, 340), [&] { plain.verticalScrollBar()->setValue(310); });
}

// The overflow buttons' icons are the kit's chevrons in the theme's text colour, and a menu bar
// (every window has one) is made without Qt reading an image file, which would load each of its
// image format plugins to probe it.
TEST_F(BubbleFixture, MenuBarsOverflowIconsAreTheKitsChevronsReadFromNoImageFile) {
  const auto imagePluginsMapped = [] {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
  };
  const bool mappedBefore = imagePluginsMapped();
  installOverlayScrollers();
  ThemeHolder::shared().applyPalette(Palette::forID("slate"));
  QMenuBar bar;
  bar.addMenu(QStringLiteral("File"));
  if (!mappedBefore) {
    EXPECT_FALSE(imagePluginsMapped());
  }
  for (const auto icon : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
    const QImage image = QApplication::style()->standardIcon(icon).pixmap(QSize(32, 32)).toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.alpha() == 255) {
          ++inked;
          EXPECT_EQ(pixel.rgb(), Palette::forID("slate").text.rgb());
        }
      }
    }
    EXPECT_GT(inked, 8) << icon;
  }
}

TEST_F(BubbleFixture, ScreenshotsOfTheBubbles) {
  HoverBubble::Look help;
  HoverBubble::Look reveal;
  reveal.maxTextWidth = 460;
  reveal.padding = QMargins(10, 8, 10, 8);
  reveal.radius = 10;
  reveal.margin = 20;
  reveal.shadow = false;
  QWidget both;
  auto* layout = new QVBoxLayout(&both);
  auto* first = new HoverBubble("Connect to a database first", systemFont(11), help);
  auto* second = new HoverBubble("public.orders_with_a_very_long_name_that_will_not_fit_in_the_sidebar", systemFont(12), reveal);
  for (HoverBubble* b : {first, second}) {
    b->setWindowFlags(Qt::Widget);
    layout->addWidget(b);
  }
  KitTest::shootInEveryPalette(both, "hover-bubbles", QSize(), [&] {
    for (HoverBubble* b : {first, second}) {
      QPalette p = b->label()->palette();
      p.setColor(QPalette::WindowText, b == first ? ThemeHolder::shared().palette->textMid : ThemeHolder::shared().palette->textHi);
      b->label()->setPalette(p);
    }
  });
}

}  // namespace
}  // namespace Wendrift
