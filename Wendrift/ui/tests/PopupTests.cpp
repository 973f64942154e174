#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "ui/AnchoredPopupController.h"
#include "ui/PopupAnchor.h"
#include "ui/CenteredPanelAnchor.h"
#include "ui/CenteredPanelController.h"
#include "ui/KitAnimations.h"
#include "ui/MessageAlertModal.h"
#include "ui/ModalScaffold.h"
#include "ui/PopupHost.h"
#include "ui/PopupHostLayer.h"
#include "ui/PopupPanel.h"
#include "ui/PopupPlacements.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using KitTest::KitFixture;

TEST(PopupPlacementRule, InWindowCards) {
  struct Case {
    const char* name;
    QSizeF layer;
    QRectF anchor;
    double width;
    bool opensDown;
    double leading, top, bottom;
  } cases[] = {
      {"below the anchor", {1000, 800}, {10, 20, 100, 24}, 300, true, 10, 50, 0},
      {"kept inside the right side", {1000, 800}, {900, 20, 100, 24}, 300, true, 692, 50, 0},
      {"kept inside the left side", {1000, 800}, {2, 20, 100, 24}, 300, true, 8, 50, 0},
      {"above when more room there", {1000, 800}, {10, 700, 100, 24}, 300, false, 10, 0, 106},
      {"narrow layer keeps the left margin", {200, 800}, {50, 20, 100, 24}, 300, true, 8, 50, 0},
      {"a tie opens downward", {1000, 800}, {10, 388, 100, 24}, 300, true, 10, 418, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InWindowPlacement p = inWindowPopupPlacement(c.layer, c.anchor, c.width, false);
    EXPECT_EQ(p.opensDown, c.opensDown);
    EXPECT_DOUBLE_EQ(p.leading, c.leading);
    EXPECT_DOUBLE_EQ(p.top, c.top);
    EXPECT_DOUBLE_EQ(p.bottom, c.bottom);
  }
  const InWindowPlacement centred = inWindowPopupPlacement({1200, 800}, {}, 400, true);
  EXPECT_DOUBLE_EQ(centred.top, 144);
  EXPECT_DOUBLE_EQ(inWindowPopupPlacement({1200, 1000}, {}, 400, true).top, 180);
}

TEST(PopupPlacementRule, AnchoredPanelsOnA1440By875Screen) {
  const QRectF screen(0, 0, 1440, 875);
  // The anchor 24 high whose bottom edge is 500 above the screen's bottom.
  const QRectF anchor(100, 351, 120, 24);
  ASSERT_TRUE(anchoredPopupOpensDown(anchor, screen));
  const QSizeF panel(260 + 48, 200 + 48);
  EXPECT_EQ(anchoredPopupPanelFrame(anchor, screen, 260, panel, true), QRectF(76, 357, 308, 248));  // card top at 381
  EXPECT_DOUBLE_EQ(anchoredPopupPanelFrame(anchor.translated(1200, 0), screen, 260, panel, true).x(), 1148);
  EXPECT_DOUBLE_EQ(anchoredPopupPanelFrame(anchor, screen, 1500, QSizeF(1548, 248), true).x(), -16);
  // Room below equals room above: downward.
  EXPECT_TRUE(anchoredPopupOpensDown(QRectF(0, 425.5, 10, 24), screen));
  // Near the bottom (room below 100): upward, the card's bottom 6 above the anchor whatever its height.
  const QRectF low(100, 751, 120, 24);
  ASSERT_FALSE(anchoredPopupOpensDown(low, screen));
  for (double height : {100.0, 400.0}) {
    const QRectF frame = anchoredPopupPanelFrame(low, screen, 260, QSizeF(308, height + 48), false);
    EXPECT_DOUBLE_EQ(frame.bottom() - 24, 751 - 6);
  }
  // Without a screen the anchor is the visible frame: downward, 8 right of the anchor.
  const QRectF alone(300, 300, 120, 24);
  EXPECT_TRUE(anchoredPopupOpensDown(alone, alone));
  EXPECT_DOUBLE_EQ(anchoredPopupPanelFrame(alone, alone, 260, panel, true).x() + 24, 308);
}

TEST(PopupPlacementRule, BubblesAtScreenEdges) {
  const QRectF area(0, 0, 1440, 875);
  const QSizeF help(200, 40);
  EXPECT_EQ(disabledHelpBubbleOrigin({100, 100}, area, help), QPointF(114, 106));
  EXPECT_EQ(disabledHelpBubbleOrigin({1400, 100}, area, help), QPointF(1186, 106));  // flips left
  EXPECT_EQ(disabledHelpBubbleOrigin({100, -20}, area, help), QPointF(114, 8));      // 8 below the top
  EXPECT_EQ(disabledHelpBubbleOrigin({100, 870}, area, help), QPointF(114, 876));    // may pass the bottom
  EXPECT_EQ(disabledHelpBubbleOrigin({150, 100}, area, QSizeF(1500, 40)), QPointF(8, 106));

  const QSizeF reveal(300, 60);
  EXPECT_EQ(revealBubbleOrigin({100, 100}, area, reveal), QPointF(100, 106));
  EXPECT_EQ(revealBubbleOrigin({1300, 100}, area, reveal), QPointF(1132, 106));       // shifted left
  EXPECT_EQ(revealBubbleOrigin({100, 850}, area, reveal), QPointF(100, 784));         // above the pointer
  EXPECT_EQ(revealBubbleOrigin({100, 801}, area, reveal), QPointF(100, 807));         // exactly 74 of room
  EXPECT_EQ(revealBubbleOrigin({2, 100}, area, QSizeF(1500, 60)), QPointF(8, 106));
}

// Two windows, each with its own in-window host.
TEST_F(KitFixture, EscapeInOneWindowLeavesTheOthersPresentation) {
  QWidget first, second;
  for (QWidget* w : {&first, &second}) {
    w->resize(600, 400);
    new QLineEdit(w);
  }
  PopupHost& a = PopupHost::of(&first);
  PopupHost& b = PopupHost::of(&second);
  ASSERT_NE(&a, &b);
  EXPECT_EQ(&PopupHost::of(first.findChild<QLineEdit*>()), &a);
  int dismissedA = 0, dismissedB = 0;
  a.present({.anchor = QRectF(10, 10, 80, 24), .width = 200, .content = new QLabel("A"), .onDismiss = [&] { ++dismissedA; }});
  b.present({.anchor = QRectF(10, 10, 80, 24), .width = 200, .content = new QLabel("B"), .onDismiss = [&] { ++dismissedB; }});
  ASSERT_TRUE(KitTest::showActive(second));
  second.show();
  first.show();
  QTest::keyClick(first.findChild<QLineEdit*>(), Qt::Key_Escape);
  EXPECT_FALSE(a.current.get().has_value());
  // The presenter hears of it once the card has faded out.
  EXPECT_EQ(dismissedA, 0);
  finishAnimations(&first);
  EXPECT_EQ(dismissedA, 1);
  EXPECT_TRUE(b.current.get().has_value());
  EXPECT_EQ(dismissedB, 0);
  QTest::keyClick(second.findChild<QLineEdit*>(), Qt::Key_Escape);
  EXPECT_FALSE(b.current.get().has_value());
  // Nothing shown: Escape reaches the field again, and dismiss still notifies.
  int notices = 0;
  a.current.subscribe(&first, [&] { ++notices; });
  a.dismiss();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(dismissedA, 1);
}

TEST_F(KitFixture, InWindowClicksOutsideDismissUnlessPassive) {
  QWidget window;
  window.resize(1000, 800);
  auto* below = new QPushButton("below", &window);
  below->setGeometry(600, 600, 100, 30);
  int clicks = 0;
  QObject::connect(below, &QPushButton::clicked, &window, [&] { ++clicks; });
  ASSERT_TRUE(KitTest::showActive(window));
  PopupHost& host = PopupHost::of(&window);
  host.present({.anchor = QRectF(10, 20, 100, 24), .width = 300, .passive = true, .content = new QLabel("passive")});
  EXPECT_EQ(host.layer()->cardGeometry().topLeft(), QPoint(10, 50));
  QTest::mouseClick(below, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(host.current.get().has_value());

  host.present({.anchor = QRectF(10, 20, 100, 24), .width = 300, .content = new QLabel("active")});
  QTest::mouseClick(host.layer(), Qt::LeftButton, {}, QPoint(650, 615));
  EXPECT_FALSE(host.current.get().has_value());
  EXPECT_EQ(clicks, 1);
}

struct AnchoredWindow {
  QWidget window;
  QPushButton* anchor;
  QPushButton* other;
  int anchorClicks = 0;
  int otherClicks = 0;
  WendriftKit::Observable<bool> presented{false};
  AnchoredWindow() {
    window.resize(600, 400);
    anchor = new QPushButton("Open", &window);
    anchor->setGeometry(20, 20, 120, 24);
    other = new QPushButton("Other", &window);
    other->setGeometry(300, 300, 120, 24);
    QObject::connect(anchor, &QPushButton::clicked, &window, [this] { ++anchorClicks; presented.set(!presented.get()); });
    QObject::connect(other, &QPushButton::clicked, &window, [this] { ++otherClicks; });
  }
};

TEST_F(KitFixture, APressOnTheAnchorClosesItsPopupAndIsSwallowed) {
  AnchoredWindow w;
  PopupAnchor* anchor = customPopup(w.anchor, w.presented, 260, [] { return new QLabel("Pick one"); });
  ASSERT_TRUE(KitTest::showActive(w.window));
  w.presented.set(true);
  EXPECT_FALSE(anchor->controller().isOpen());  // opens on the next turn
  executor.runUntilIdle();
  ASSERT_TRUE(anchor->controller().isOpen());
  EXPECT_EQ(anchor->controller().cardGeometry().top(), w.anchor->mapToGlobal(QPoint(0, 24)).y() + 6);
  EXPECT_EQ(anchor->controller().cardGeometry().width(), 260);

  // Clicks go through the window system, as a user's do, so that Qt hands the press to the popup.
  // (Offscreen, Qt never replays a dismissing press to the widget under it, since the popup holds
  // no pointer grab there; on a desktop it does, except where the popup marked it not to.)
  QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, w.anchor->geometry().center());
  QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, w.anchor->geometry().center());
  executor.runUntilIdle();
  EXPECT_FALSE(anchor->controller().isOpen());
  EXPECT_FALSE(w.presented.get());
  EXPECT_EQ(w.anchorClicks, 0);
  EXPECT_TRUE(anchor->controller().lastCloseSwallowedPress());

  // A press on another control closes the popup and leaves the press to be replayed there.
  w.presented.set(true);
  executor.runUntilIdle();
  ASSERT_TRUE(anchor->controller().isOpen());
  QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, w.other->geometry().center());
  QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, w.other->geometry().center());
  EXPECT_FALSE(anchor->controller().isOpen());
  EXPECT_FALSE(w.presented.get());
  EXPECT_FALSE(anchor->controller().lastCloseSwallowedPress());

  // Escape in the popup's field closes it.
  auto* field = new QLineEdit;
  PopupAnchor* withField = customPopup(w.other, w.presented, 200, [field] { return field; });
  w.presented.set(true);
  executor.runUntilIdle();
  ASSERT_TRUE(withField->controller().isOpen());
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(withField->controller().isOpen());
  EXPECT_FALSE(w.presented.get());
}

TEST_F(KitFixture, AWindowShortcutOrTypingClosesAPopupWithoutAFieldAndGoesToTheWindow) {
  AnchoredWindow w;
  auto* editor = new QLineEdit(&w.window);
  editor->setGeometry(20, 100, 200, 24);
  int newTabs = 0;
  auto* newTab = new QAction(QStringLiteral("New Query"), &w.window);
  newTab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  newTab->setShortcutContext(Qt::WindowShortcut);
  w.window.addAction(newTab);
  QObject::connect(newTab, &QAction::triggered, &w.window, [&] { ++newTabs; });
  PopupAnchor* anchor = customPopup(w.anchor, w.presented, 260, [] { return new QLabel("Notifications"); });
  ASSERT_TRUE(KitTest::showActive(w.window));
  editor->setFocus();
  const auto open = [&] {
    w.presented.set(true);
    executor.runUntilIdle();
    ASSERT_TRUE(anchor->controller().isOpen());
  };
  const auto keyTarget = [&]() -> QWidget* {
    QWidget* focus = QApplication::focusWidget();
    return focus && anchor->controller().panel()->isAncestorOf(focus) ? focus : anchor->controller().panel();
  };

  open();
  QTest::keyClick(keyTarget(), Qt::Key_T, Qt::ControlModifier);
  executor.runUntilIdle();
  EXPECT_FALSE(anchor->controller().isOpen());
  EXPECT_FALSE(w.presented.get());
  EXPECT_EQ(newTabs, 1);

  open();
  QTest::keyClick(keyTarget(), Qt::Key_X);
  executor.runUntilIdle();
  EXPECT_FALSE(anchor->controller().isOpen());
  EXPECT_EQ(editor->text(), "x");
  EXPECT_EQ(newTabs, 1);

  // A popup with a field keeps the typing for itself.
  auto* field = new QLineEdit;
  PopupAnchor* withField = customPopup(w.other, w.presented, 200, [field] { return field; });
  w.presented.set(true);
  executor.runUntilIdle();
  ASSERT_TRUE(withField->controller().isOpen());
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A);
  EXPECT_TRUE(withField->controller().isOpen());
  EXPECT_EQ(field->text(), "a");
  EXPECT_EQ(editor->text(), "x");
}

TEST_F(KitFixture, RemovingTheAnchorClosesThePanelAndKeepsTheBinding) {
  AnchoredWindow w;
  int dismissals = 0;
  w.presented.subscribe(&w.window, [&](bool v) {
    if (!v) ++dismissals;
  });
  customPopup(w.anchor, w.presented, 260, [] { return new QLabel("Pick one"); });
  ASSERT_TRUE(KitTest::showActive(w.window));
  w.presented.set(true);
  executor.runUntilIdle();
  delete w.anchor;
  EXPECT_TRUE(w.presented.get());
  EXPECT_EQ(dismissals, 0);

  // Setting the binding false from code closes through the same single dismissal.
  auto* again = new QPushButton("Again", &w.window);
  again->show();
  PopupAnchor* anchor = customPopup(again, w.presented, 260, [] { return new QLabel("Again"); });
  executor.runUntilIdle();
  ASSERT_TRUE(anchor->controller().isOpen());
  w.presented.set(false);
  EXPECT_FALSE(anchor->controller().isOpen());
  anchor->controller().close();
  EXPECT_EQ(dismissals, 1);
}

TEST_F(KitFixture, ModalPanelsTakeFocusKeepTabInsideAndGiveFocusBack) {
  QWidget window;
  window.resize(1200, 800);
  auto* editor = new QLineEdit(&window);
  ASSERT_TRUE(KitTest::showActive(window));
  editor->setFocus();
  WendriftKit::Observable<bool> presented{false};
  QLineEdit* first = nullptr;
  QLineEdit* second = nullptr;
  CenteredPanelAnchor* anchor = centeredPopup(editor, presented, 400, [&] {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    first = new QLineEdit;
    second = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    return content;
  });
  presented.set(true);
  executor.runUntilIdle();
  CenteredPanelOverlay* overlay = anchor->controller().overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->geometry(), window.rect());
  EXPECT_EQ(overlay->contentGeometry().top(), 144);
  EXPECT_FALSE(editor->hasFocus());
  EXPECT_TRUE(first->hasFocus());
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(second->hasFocus());
  QTest::keyClick(second, Qt::Key_Tab);
  EXPECT_TRUE(first->hasFocus());
  window.resize(1200, 1000);
  EXPECT_EQ(overlay->geometry(), window.rect());
  EXPECT_EQ(overlay->contentGeometry().top(), 180);
  QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->contentGeometry().center());
  EXPECT_TRUE(presented.get());  // inside the card
  QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(presented.get());
  EXPECT_FALSE(anchor->controller().isOpen());
  EXPECT_TRUE(editor->hasFocus());

  // A modal alert: Escape closes it; removing the presenter while open turns the flag false.
  CenteredPanelAnchor* modal = modalPanel(editor, presented, [] { return new MessageAlertModal("Saved.", [] {}); });
  presented.set(true);
  executor.runUntilIdle();
  ASSERT_TRUE(modal->controller().isOpen());
  QTest::keyClick(modal->controller().overlay(), Qt::Key_Escape);
  EXPECT_FALSE(presented.get());
  presented.set(true);
  executor.runUntilIdle();
  ASSERT_TRUE(modal->controller().isOpen());
  delete editor;
  EXPECT_FALSE(presented.get());
}

TEST_F(KitFixture, ScreenshotsOfPresentedPanels) {
  QWidget window;
  window.resize(720, 480);
  auto* body = new QLabel("Document", &window);
  body->setGeometry(20, 20, 300, 30);
  WendriftKit::Observable<bool> presented{false};
  modalPanel(body, presented, [] {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 12, 18, 12);
    row->addStretch(1);
    row->addWidget(new QPushButton("Save"));
    auto* scaffold = new ModalScaffold("Export results", 380, [] {}, new QLabel("Choose where the file goes."), footer);
    scaffold->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return scaffold;
  });
  PopupHost& host = PopupHost::of(&window);
  ASSERT_TRUE(KitTest::showActive(window));
  KitTest::shootInEveryPalette(window, "modal-panel", QSize(720, 480), [&] {
    presented.set(true);
    executor.runUntilIdle();
  });
  presented.set(false);
  KitTest::shootInEveryPalette(window, "in-window-popup", QSize(720, 480), [&] {
    auto* list = new QLabel("Recent\nFavourites\nAll tables");
    list->setContentsMargins(12, 10, 12, 10);
    host.present({.anchor = QRectF(20, 20, 120, 24), .width = 220, .content = list});
  });
}

}  // namespace
}  // namespace Wendrift
