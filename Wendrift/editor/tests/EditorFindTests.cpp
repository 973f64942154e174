// The find controller over editors, its matcher and the bar.
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QScrollBar>
#include <QMainWindow>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "editor/EditorFindBar.h"
#include "editor/find/EditorFindController.h"
#include "editor/SQLEditor.h"
#include "ui/KitAnimations.h"
#include "EditorTestSupport.h"

using namespace Wendrift;
using namespace Wendrift::testing;

namespace {

QList<TextRange> find(const QString& text, const QString& query, bool regex, bool caseSensitive = false,
                      bool* failed = nullptr) {
  bool ignored = false;
  return EditorFindController::matches(text, query, regex, caseSensitive, EditorFindController::kMaxMatches,
                                       failed ? failed : &ignored);
}

// Two editors stacked in one window, both registered with one controller.
struct TwoEditors {
  TwoEditors() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    upper = new SQLEditor({});
    lower = new SQLEditor({});
    layout->addWidget(upper);
    layout->addWidget(lower);
    window.setCentralWidget(box);
    window.resize(600, 500);
    window.show();
    settle();
    lower->setFind(&controller);
    upper->setFind(&controller);
  }
  WendriftKit::ManualClock clock;
  EditorFindController controller{clock};
  QMainWindow window;
  SQLEditor* upper;
  SQLEditor* lower;
};

}  // namespace

TEST(EditorFind, Matcher) {
  EXPECT_EQ(find("aaaa", "aa", false), (QList<TextRange>{{0, 2}, {2, 2}}));
  EXPECT_EQ(find("baaa", "a*", true), (QList<TextRange>{{1, 3}}));
  EXPECT_EQ(find("Select SELECT", "select", false), (QList<TextRange>{{0, 6}, {7, 6}}));
  EXPECT_EQ(find("Select SELECT", "select", false, true), QList<TextRange>{});
  EXPECT_EQ(find("Select SELECT", "s.l", true), (QList<TextRange>{{0, 3}, {7, 3}}));
  EXPECT_EQ(find("x", "", true), QList<TextRange>{});
  EXPECT_EQ(find("😀a😀a", "a", false), (QList<TextRange>{{2, 1}, {5, 1}}));  // UTF-16 offsets
  bool failed = false;
  EXPECT_TRUE(find("(a)", "(", true, false, &failed).isEmpty());
  EXPECT_TRUE(failed);
  failed = false;
  EXPECT_EQ(find("(a)", "(", false, false, &failed), (QList<TextRange>{{0, 1}}));
  EXPECT_FALSE(failed);
}

TEST(EditorFind, RunawayPatternEndsTheSearch) {
  const QString megabyte(1 << 20, u'a');
  bool failed = false;
  const QList<TextRange> found = find(megabyte, "(a+)+b", true, false, &failed);
  EXPECT_TRUE(found.isEmpty());
  EXPECT_TRUE(failed);
}

TEST(EditorFind, AcrossEditorsInWindowOrder) {
  TwoEditors two;
  load(two.upper, "select a; select b");
  load(two.lower, "select c");
  two.controller.query.set("select");
  two.controller.show();
  ASSERT_EQ(two.controller.total.get(), 3);
  EXPECT_EQ(two.controller.flat()[0].client, two.upper);
  EXPECT_EQ(two.controller.flat()[2].client, two.lower);
  EXPECT_EQ(two.controller.current.get(), 1);
  EXPECT_EQ(two.upper->findHighlightRanges().size(), 2);
  two.controller.step(-1);
  EXPECT_EQ(two.controller.current.get(), 3);  // wraps to the last
  two.controller.step(1);
  EXPECT_EQ(two.controller.current.get(), 1);

  // An edit re-searches 0.15 s later, on the controller's clock; the position is clamped.
  two.controller.step(2);
  load(two.lower, "");
  settle();
  EXPECT_EQ(two.controller.total.get(), 3);
  two.controller.scheduleRefresh();
  two.clock.advance(std::chrono::milliseconds(150));
  settle();
  EXPECT_EQ(two.controller.total.get(), 2);
  EXPECT_EQ(two.controller.current.get(), 2);

  two.controller.close();
  EXPECT_EQ(two.controller.total.get(), 0);
  EXPECT_TRUE(two.upper->findHighlightRanges().isEmpty());
  EXPECT_EQ(two.controller.query.get(), "select");
}

TEST(EditorFind, FiveThousandAtMostOverAllEditors) {
  TwoEditors two;
  load(two.upper, QString(6000, u'x'));
  load(two.lower, QString(10, u'x'));
  two.controller.query.set("x");
  two.controller.show();
  EXPECT_EQ(two.controller.total.get(), 5000);
  EXPECT_EQ(two.upper->findHighlightRanges().size(), 5000);
  EXPECT_TRUE(two.lower->findHighlightRanges().isEmpty());
}

TEST(EditorFind, StaleRangesAreClampedAndUnregisteringClears) {
  TwoEditors two;
  load(two.upper, "abc abc");
  two.controller.query.set("abc");
  two.controller.show();
  load(two.upper, "ab");  // the ranges now reach past the end
  two.upper->applyFindHighlights(two.upper->findHighlightRanges(), TextRange{4, 3});
  EXPECT_EQ(two.upper->extraSelections().size(), 1);
  EXPECT_EQ(two.upper->extraSelections()[0].cursor.selectionEnd(), 2);
  two.upper->setFind(nullptr);
  EXPECT_TRUE(two.upper->extraSelections().isEmpty());
  EXPECT_EQ(two.controller.clients().size(), 1);
}

// Lines never wrap, so a match can lie to the side of what is shown as well as below it: the
// current one is brought into view both ways, a shown one moves nothing, and the caret stays.
TEST(EditorFind, CurrentMatchIsScrolledIntoViewBothWays) {
  TwoEditors two;
  QString text;
  for (int line = 0; line < 80; ++line) text += QStringLiteral("select %1 from t;\n").arg(line);
  text += QString(3000, u'x') + QStringLiteral(" needle ") + QString(3000, u'y') + QStringLiteral("\nneedle");
  load(two.upper, text);
  settle();
  const auto shown = [&](qsizetype position) {
    QTextCursor cursor(two.upper->document());
    cursor.setPosition(int(position));
    return two.upper->viewport()->rect().contains(two.upper->cursorRect(cursor).center());
  };
  const qsizetype far = text.indexOf(QStringLiteral("needle"));
  const qsizetype last = text.lastIndexOf(QStringLiteral("needle"));
  ASSERT_FALSE(shown(far));
  two.controller.query.set("needle");
  two.controller.show();
  settle();
  ASSERT_EQ(two.controller.total.get(), 2);
  EXPECT_TRUE(shown(far));
  EXPECT_TRUE(shown(far + 6));
  EXPECT_EQ(two.upper->textCursor().position(), 0);
  two.controller.step(1);
  settle();
  EXPECT_TRUE(shown(last));
  EXPECT_EQ(two.upper->horizontalScrollBar()->value(), 0);
  const int top = two.upper->verticalScrollBar()->value();
  two.controller.step(0);  // a repaint of the same, shown match
  settle();
  EXPECT_EQ(two.upper->verticalScrollBar()->value(), top);
}

TEST(EditorFindBar, FollowsTheController) {
  TwoEditors two;
  load(two.upper, "select ( from t");
  auto* bar = new EditorFindBar(&two.controller, &two.window);
  bar->show();
  two.controller.show();
  settle();
  EXPECT_EQ(bar->counterText(), "0/0");
  EXPECT_FALSE(bar->nextButton()->isEnabled());
  // Next, previous and close draw the kit's symbols, never glyphs of whatever font is at hand.
  for (QToolButton* button : bar->findChildren<QToolButton*>()) {
    const QString symbol = button->property("symbol").toString();
    if (symbol.isEmpty()) continue;
    EXPECT_TRUE(button->text().isEmpty()) << symbol.toStdString();
    EXPECT_FALSE(button->icon().isNull()) << symbol.toStdString();
  }
  EXPECT_EQ(bar->nextButton()->property("symbol").toString(), QStringLiteral("chevron.down"));
  EXPECT_EQ(bar->previousButton()->property("symbol").toString(), QStringLiteral("chevron.up"));
  QTest::keyClicks(bar->field(), "(");
  settle();
  EXPECT_EQ(bar->counterText(), "1/1");
  bar->regexToggle()->click();
  settle();
  EXPECT_TRUE(two.controller.invalidRegex.get());
  EXPECT_EQ(bar->counterText(), "0/0");
  bar->regexToggle()->click();
  settle();
  EXPECT_FALSE(two.controller.invalidRegex.get());
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  EXPECT_FALSE(two.controller.isVisible.get());
}

// The bar laid over an editor: the editor's own find key opens it in the top trailing corner
// with the focus in its field; Escape there closes it and gives the focus back to the editor.
// Both ways it slides from the host's top edge and fades; the focus moves as the motion starts.
TEST(EditorFindOverlay, OpensOnTheFindKeyAndGivesTheFocusBack) {
  TwoEditors two;
  load(two.upper, "select a from t where a > 1");
  auto* overlay = new EditorFindOverlay(&two.controller, two.upper);
  EditorFindBar* bar = overlay->bar();
  auto* motion = bar->findChild<QVariantAnimation*>();
  ASSERT_NE(motion, nullptr);
  two.window.activateWindow();
  two.upper->setFocus();
  settle();
  EXPECT_FALSE(bar->isVisible());
  QTest::keyClick(two.upper, Qt::Key_F, Qt::ControlModifier);
  // No event has run since the key: the entrance is at its start. Halfway it is above its place
  // and half faded, with the focus already in the field.
  ASSERT_EQ(motion->state(), QAbstractAnimation::Running);
  EXPECT_EQ(motion->duration(), EditorFindOverlay::kMotionMs);
  motion->pause();
  motion->setCurrentTime(EditorFindOverlay::kMotionMs / 2);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->field()->hasFocus());
  EXPECT_LT(bar->geometry().top(), EditorFindOverlay::kTopInset);
  EXPECT_GT(bar->geometry().bottom(), 0);
  auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(bar->graphicsEffect());
  ASSERT_NE(opacity, nullptr);
  EXPECT_NEAR(opacity->opacity(), 0.5, 0.01);
  motion->resume();
  finishAnimations(bar);
  EXPECT_EQ(bar->graphicsEffect(), nullptr);
  EXPECT_EQ(two.upper->text(), "select a from t where a > 1");  // the key typed nothing
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->geometry(), EditorFindOverlay::placement(two.upper->size(), bar->size()));
  EXPECT_EQ(bar->geometry().top(), 10);
  EXPECT_EQ(two.upper->width() - bar->geometry().right() - 1, 14);
  // Its shadow lies under it, reaching past its bottom edge, and lets the pointer through.
  QWidget* shadow = overlay->shadow();
  ASSERT_TRUE(shadow->isVisible());
  EXPECT_TRUE(shadow->geometry().contains(bar->geometry()));
  EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
  {
    QImage image(shadow->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    shadow->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    const QPoint below = bar->geometry().center() - shadow->geometry().topLeft() + QPoint(0, bar->height() / 2 + 3);
    EXPECT_GT(image.pixelColor(below).alpha(), 10);
  }
  EXPECT_TRUE(bar->field()->hasFocus());
  QTest::keyClicks(bar->field(), "a");
  settle();
  EXPECT_EQ(bar->counterText(), "1/2");
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  // Going: the editor has the focus back at once, the bar still fades but takes no clicks.
  EXPECT_FALSE(overlay->shown());
  EXPECT_TRUE(two.upper->hasFocus());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
  finishAnimations(bar);
  settle();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(shadow->isVisible());  // the shadow goes with the bar
  EXPECT_TRUE(two.upper->hasFocus());
  EXPECT_TRUE(two.upper->findHighlightRanges().isEmpty());

  // Opened again while still going, it turns back from where it is and ends in place, focused.
  QTest::keyClick(two.upper, Qt::Key_F, Qt::ControlModifier);
  finishAnimations(bar);
  two.controller.close();
  ASSERT_EQ(motion->state(), QAbstractAnimation::Running);
  QTest::keyClick(two.upper, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(overlay->shown());
  EXPECT_FALSE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
  finishAnimations(bar);
  settle();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->geometry().top(), 10);
  EXPECT_TRUE(bar->field()->hasFocus());
}
