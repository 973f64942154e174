#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "ui/AssistantQueryTimeoutSlider.h"
#include "ui/BottomToolbox.h"
#include "ui/CenteredPanelController.h"
#include "ui/ClipNoticeLabel.h"
#include "ui/ClipNoticeState.h"
#include "ui/ClockedSpring.h"
#include "ui/KitAnimations.h"
#include "ui/ModalShortcutGuard.h"
#include "ui/PopupHost.h"
#include "ui/PopupHostLayer.h"
#include "ui/SymbolButton.h"
#include "ui/ValidatedField.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using KitTest::KitFixture;

TEST(SpringRule, StartsAtRestOvershootsALittleAndSettles) {
  struct Case {
    double response;
    int durationMs;
  } cases[] = {{0.14, 198}, {0.16, 227}, {1.0, 1414}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    EXPECT_NEAR(springDurationMs(c.response), c.durationMs, 1);
    EXPECT_DOUBLE_EQ(springProgress(0, c.response, kSpringDamping), 0);
    double peak = 0;
    for (int ms = 0; ms <= springDurationMs(c.response); ++ms) peak = std::max(peak, springProgress(ms / 1000.0, c.response, kSpringDamping));
    // Damped at 0.85 the spring passes its target by well under 2 %.
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.02);
    EXPECT_NEAR(springProgress(springDurationMs(c.response) / 1000.0, c.response, kSpringDamping), 1, 1e-3);
  }
  EXPECT_DOUBLE_EQ(springProgress(0.5, 0, kSpringDamping), 1);
  EXPECT_NEAR(springProgress(10, 0.2, 1.0), 1, 1e-9);
  const QEasingCurve curve = springEasing();
  EXPECT_DOUBLE_EQ(curve.valueForProgress(0), 0);
  EXPECT_DOUBLE_EQ(curve.valueForProgress(1), 1);
  EXPECT_NEAR(curve.valueForProgress(0.5), springProgress(0.5 * springDurationMs(0.14) / 1000.0, 0.14, kSpringDamping), 2e-3);
}

TEST_F(KitFixture, AClockedSpringTracesTheDampedSpringAndTurnsBackWithoutAJump) {
  for (const auto& [response, damping] : {std::pair{0.16, 0.85}, std::pair{0.32, 0.86}}) {
    SCOPED_TRACE(response);
    QObject owner;
    ClockedSpring spring(response, damping, 0, &owner);
    int steps = 0;
    spring.onStep = [&](double) { ++steps; };
    spring.setTarget(1);
    EXPECT_EQ(spring.value(), 0);
    // Frame by frame it follows the closed form of the same spring released at rest.
    for (int frame = 1; frame <= 10; ++frame) {
      clock.advance(ClockedSpring::kFrame);
      executor.runUntilIdle();
      const double seconds = frame * std::chrono::duration<double>(ClockedSpring::kFrame).count();
      EXPECT_NEAR(spring.value(), springProgress(seconds, response, damping), 1e-9);
    }
    EXPECT_EQ(steps, 11);
    for (int frame = 0; frame < 200 && spring.isMoving(); ++frame) {
      clock.advance(ClockedSpring::kFrame);
      executor.runUntilIdle();
    }
    EXPECT_FALSE(spring.isMoving());
    EXPECT_EQ(spring.value(), 1);
  }
  // Sent back midway it starts from where it is and moves on in a small step, then returns.
  QObject owner;
  ClockedSpring spring(0.16, 0.85, 0, &owner);
  spring.setTarget(1);
  for (int frame = 0; frame < 3; ++frame) {
    clock.advance(ClockedSpring::kFrame);
    executor.runUntilIdle();
  }
  const double midway = spring.value();
  spring.setTarget(0);
  EXPECT_EQ(spring.value(), midway);
  clock.advance(ClockedSpring::kFrame);
  executor.runUntilIdle();
  EXPECT_LT(std::abs(spring.value() - midway), 0.2);
  for (int frame = 0; frame < 200 && spring.isMoving(); ++frame) {
    clock.advance(ClockedSpring::kFrame);
    executor.runUntilIdle();
  }
  EXPECT_EQ(spring.value(), 0);
  // Without animation it is there at once.
  spring.setTarget(0.5, false);
  EXPECT_FALSE(spring.isMoving());
  EXPECT_EQ(spring.value(), 0.5);
}

TEST_F(KitFixture, AValidatedFieldsHeightFollowsItsLine) {
  QString text;
  ValidatedField::Options options;
  options.info = QStringLiteral("Where the server listens.");
  QWidget window;
  window.resize(320, 300);
  auto* column = new QVBoxLayout(&window);
  auto* field = new ValidatedField(Binding<QString>::to(text), options);
  column->addWidget(field);
  column->addStretch(1);
  ASSERT_TRUE(KitTest::showActive(window));
  // A height set inside the field reaches the window's layout a round of events later.
  const auto settle = [] {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  };
  settle();
  const QList<QVariantAnimation*> own = field->findChildren<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(own.size(), 1);
  QVariantAnimation* motion = own.first();
  const int bare = field->height();

  // An error: the height moves over 0.15 s from where it was to where the line ends.
  field->setError(QStringLiteral("Enter a port between 1 and 65535"));
  settle();
  EXPECT_EQ(field->height(), bare);
  EXPECT_EQ(motion->duration(), 150);
  motion->setCurrentTime(75);
  settle();
  const int halfway = field->height();
  finishAnimations(&window);
  settle();
  const int withError = field->height();
  EXPECT_LT(bare, halfway);
  EXPECT_LT(halfway, withError);

  // Cleared, then the help text revealed (0.14 s); each settles where its line ends.
  field->setError(std::nullopt);
  finishAnimations(&window);
  settle();
  EXPECT_EQ(field->height(), bare);
  field->setShowInfo(true);
  EXPECT_EQ(motion->duration(), 140);
  EXPECT_EQ(motion->state(), QAbstractAnimation::Running);
  finishAnimations(&window);
  settle();
  EXPECT_GT(field->height(), bare);

  // Hidden, nothing moves: the height is where the line says at once.
  window.hide();
  field->setShowInfo(false);
  EXPECT_NE(motion->state(), QAbstractAnimation::Running);
}

TEST_F(KitFixture, ErrorLineAndNoticeFadeOutBeforeTheyHide) {
  QString text;
  ValidatedField::Options options;
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* field = new ValidatedField(Binding<QString>::to(text), options);
  ClipNoticeState clip;
  auto* notice = new ClipNoticeLabel(1000, &clip);
  column->addWidget(field);
  column->addWidget(notice);
  ASSERT_TRUE(KitTest::showActive(window));

  field->setError(QStringLiteral("Enter a name"));
  EXPECT_EQ(field->line(), ValidatedFieldLine::error);
  QList<QLabel*> shown;
  for (QLabel* label : field->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == QLatin1String("Enter a name")) shown.append(label);
  }
  ASSERT_EQ(shown.size(), 1);
  field->setError(std::nullopt);
  EXPECT_EQ(field->line(), ValidatedFieldLine::nothing);
  // Fading out, the line keeps its words; at the end it is gone.
  EXPECT_TRUE(shown[0]->isVisible());
  EXPECT_EQ(shown[0]->text(), "Enter a name");
  finishAnimations(&window);
  EXPECT_FALSE(shown[0]->isVisible());
  EXPECT_EQ(shown[0]->graphicsEffect(), nullptr);

  clip.show();
  EXPECT_TRUE(notice->isVisible());
  advance(std::chrono::milliseconds(2500));
  EXPECT_FALSE(clip.visible.get());
  EXPECT_TRUE(notice->isVisible());
  // Shown again while it fades: it comes back and stays.
  clip.show();
  finishAnimations(&window);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->graphicsEffect(), nullptr);
}

TEST_F(KitFixture, ToolboxChevronSpringsButTabsOpenAtOnce) {
  QString selection = QStringLiteral("results");
  bool open = true;
  BottomToolbox::Options options;
  options.tabs = {{"results", "tablecells", "Results"}};
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* box = new BottomToolbox(options, Binding<QString>::to(selection), Binding<bool>::to(open), nullptr, new QLabel("content"));
  column->addWidget(box);
  window.resize(500, 300);
  ASSERT_TRUE(KitTest::showActive(window));
  QApplication::processEvents();
  const int openHeight = box->height();
  ASSERT_GT(openHeight, BottomToolbox::kHeaderHeight + 100);

  QTest::mouseClick(box->chevron(), Qt::LeftButton);
  EXPECT_FALSE(open);
  // The content stays under the shrinking panel until the spring ends.
  EXPECT_TRUE(box->content()->isVisible());
  finishAnimations(&window);
  EXPECT_FALSE(box->content()->isVisible());
  EXPECT_EQ(box->maximumHeight(), QWIDGETSIZE_MAX);

  QTest::mouseClick(box->tabButtons()[0], Qt::LeftButton);
  EXPECT_TRUE(open);
  EXPECT_TRUE(box->content()->isVisible());
  EXPECT_EQ(box->maximumHeight(), QWIDGETSIZE_MAX);

  QTest::mouseClick(box->chevron(), Qt::LeftButton);
  QTest::mouseClick(box->chevron(), Qt::LeftButton);  // reopened before it closed
  EXPECT_TRUE(open);
  finishAnimations(&window);
  QApplication::processEvents();
  EXPECT_TRUE(box->content()->isVisible());
  EXPECT_EQ(box->height(), openHeight);
}

TEST_F(KitFixture, SliderSpringsOnlyWhatTheDragSets) {
  const QList<std::int64_t> steps{10, 30, 60, 120};
  AssistantQueryTimeoutSlider* slider = nullptr;
  AssistantQueryTimeoutSlider view(10, [&](std::int64_t v) { slider->setValue(v); }, steps);
  slider = &view;
  view.resize(400, view.sizeHint().height());
  ASSERT_TRUE(KitTest::showActive(view));
  auto* spring = view.findChild<QVariantAnimation*>();
  ASSERT_TRUE(spring);
  const int y = int(view.trackRect().center().y());
  QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(350, y));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(350, y));
  EXPECT_EQ(view.value(), 120);
  EXPECT_EQ(spring->state(), QAbstractAnimation::Running);
  EXPECT_DOUBLE_EQ(spring->endValue().toDouble(), 3);
  finishAnimations(&view);
  view.setValue(30);
  EXPECT_NE(spring->state(), QAbstractAnimation::Running);
}

TEST_F(KitFixture, InWindowCardsComeAndGoWhileTheWindowTakesInputAgain) {
  QWidget window;
  window.resize(800, 600);
  auto* field = new QLineEdit(&window);
  PopupHost& host = PopupHost::of(&window);
  ASSERT_TRUE(KitTest::showActive(window));
  int dismissed = 0;
  host.present({.anchor = QRectF(10, 10, 80, 24), .width = 200, .centered = true, .content = new QLabel("card"),
                .onDismiss = [&] { ++dismissed; }});
  ASSERT_TRUE(host.layer()->isVisible());
  finishAnimations(&window);
  QApplication::processEvents();
  EXPECT_FALSE(host.layer()->testAttribute(Qt::WA_TransparentForMouseEvents));
  host.dismiss();
  EXPECT_EQ(dismissed, 0);
  // The leaving card is a picture: the layer stays until it fades, taking no input.
  EXPECT_TRUE(host.layer()->isVisible());
  EXPECT_TRUE(host.layer()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(host.layer()->cardGeometry().isEmpty());
  finishAnimations(&window);
  EXPECT_FALSE(host.layer()->isVisible());
  EXPECT_EQ(dismissed, 1);
  // A card whose fade is cut short by the next one leaving still tells its presenter, once.
  int first = 0, second = 0;
  host.present({.anchor = QRectF(10, 10, 80, 24), .width = 200, .content = new QLabel("a"), .onDismiss = [&] { ++first; }});
  finishAnimations(&window);
  host.dismiss();
  host.present({.anchor = QRectF(10, 10, 80, 24), .width = 200, .content = new QLabel("b"), .onDismiss = [&] { ++second; }});
  host.dismiss();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  finishAnimations(&window);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // Nothing fades in a hidden window: told at once.
  window.hide();
  host.present({.anchor = QRectF(10, 10, 80, 24), .width = 200, .content = new QLabel("c"), .onDismiss = [&] { ++second; }});
  host.dismiss();
  EXPECT_EQ(second, 2);
  ASSERT_TRUE(KitTest::showActive(window));
  field->setFocus();
  EXPECT_TRUE(field->hasFocus());
}

TEST_F(KitFixture, WindowShortcutsWaitBehindModalLayers) {
  QWidget window;
  window.resize(800, 600);
  auto* field = new QLineEdit(&window);
  int windowRuns = 0, panelRuns = 0;
  auto* newTab = new QAction(&window);
  newTab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  newTab->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(newTab, &QAction::triggered, [&] { ++windowRuns; });
  window.addAction(newTab);
  ASSERT_TRUE(KitTest::showActive(window));
  field->setFocus();
  QTest::keyClick(field, Qt::Key_T, Qt::ControlModifier);
  ASSERT_EQ(windowRuns, 1);

  // A modal panel: the window's shortcut waits, the panel's own acts.
  CenteredPanelController panel;
  auto* content = new QWidget;
  auto* inner = new QLineEdit(content);
  auto* own = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), content);
  own->setContext(Qt::WindowShortcut);
  QObject::connect(own, &QShortcut::activated, [&] { ++panelRuns; });
  panel.show(field, {}, content, 300);
  ASSERT_TRUE(inner->hasFocus());
  QTest::keyClick(inner, Qt::Key_T, Qt::ControlModifier);
  QTest::keyClick(inner, Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(windowRuns, 1);
  EXPECT_EQ(panelRuns, 1);
  // A way out such as Quit still acts.
  int quits = 0;
  auto* quit = new QAction(&window);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(quit, &QAction::triggered, [&] { ++quits; });
  window.addAction(quit);
  ModalShortcutGuard::actBehindLayers(quit);
  QTest::keyClick(inner, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
  panel.close();
  QApplication::processEvents();
  QTest::keyClick(field, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(windowRuns, 2);

  // A non-passive in-window popup blocks as well; a passive one does not.
  PopupHost& host = PopupHost::of(&window);
  host.present({.anchor = QRectF(10, 10, 80, 24), .width = 200, .content = new QLabel("menu")});
  QTest::keyClick(field, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(windowRuns, 2);
  host.present({.anchor = QRectF(10, 10, 80, 24), .width = 200, .passive = true, .content = new QLabel("hint")});
  QTest::keyClick(field, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(windowRuns, 3);
  host.dismiss();
}

}  // namespace
}  // namespace Wendrift
