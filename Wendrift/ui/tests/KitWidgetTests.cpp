#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "ui/tests/KitTestSupport.h"
#include <QDir>
#include <QLineEdit>

#include "ui/AnchoredPopupController.h"
#include "ui/PopupAnchor.h"
#include "ui/AssistantQueryTimeoutSlider.h"
#include "ui/theme/KitFont.h"
#include "ui/OverflowText.h"
#include "ui/ThemedInputField.h"
#include "ui/VisualEffectView.h"
#include "ui/Badge.h"
#include "ui/BottomToolbox.h"
#include "ui/ClipNoticeLabel.h"
#include "ui/DragSurface.h"
#include "ui/ClipNoticeState.h"
#include "ui/FlowLayout.h"
#include "ui/MessageAlertModal.h"
#include "ui/ModalScaffold.h"
#include "ui/PillButton.h"
#include "ui/PlainInputField.h"
#include "ui/ResizeFreezeModifier.h"
#include "ui/ResizeHandle.h"
#include "ui/VResizeHandle.h"
#include "ui/WindowResizeReporter.h"
#include "ui/RoundedCard.h"
#include "ui/RoundedPanel.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolButton.h"
#include "ui/StepSliders.h"
#include "ui/SymbolIcon.h"
#include "ui/ValidatedField.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using KitTest::KitFixture;

// The button keeps its label's measured width between layouts; a new text, a new font or the
// theme's font scale must each measure it again.
TEST_F(KitFixture, PillButtonSizeFollowsItsTextAndFont) {
  const auto look = [] { return PillButton::outlined(); };
  const auto fresh = [&](const QString& text, const QFont& font) {
    PillButton other(text, look);
    other.setFont(font);
    return other.sizeHint();
  };
  PillButton button(QStringLiteral("Query"), look);
  const QSize first = button.sizeHint();
  button.setText(QStringLiteral("Open the whole table"));
  EXPECT_GT(button.sizeHint().width(), first.width());
  EXPECT_EQ(button.sizeHint(), fresh(button.text(), button.font()));
  QFont bigger = button.font();
  bigger.setPointSizeF(bigger.pointSizeF() * 2);
  button.setFont(bigger);
  EXPECT_EQ(button.sizeHint(), fresh(button.text(), bigger));
  ThemeHolder::shared().fontScale.set(1.5);
  executor.runUntilIdle();
  const QSize scaled = button.sizeHint();
  ThemeHolder::shared().fontScale.set(1.0);
  executor.runUntilIdle();
  EXPECT_GT(scaled.width(), button.sizeHint().width());
  EXPECT_EQ(button.sizeHint(), fresh(button.text(), button.font()));
}

TEST_F(KitFixture, ClipNoticeHidesTwoAndAHalfSecondsAfterTheLastShow) {
  ClipNoticeState state;
  int notices = 0;
  state.visible.subscribe(&state, [&] { ++notices; });
  state.show();
  advance(2000ms);
  state.show();
  EXPECT_EQ(notices, 1);  // already visible: no second notice
  advance(2400ms);
  EXPECT_TRUE(state.visible.get());
  advance(100ms);
  EXPECT_FALSE(state.visible.get());
  EXPECT_EQ(notices, 2);
}

TEST_F(KitFixture, TimedFreezesExtendAndLiveResizeEndsLeaveThePendingUnfreeze) {
  PanelResizeState& r = PanelResizeState::shared();
  r.freezeForExternalResize(0.18);
  advance(100ms);
  r.freezeForExternalResize(0.18);
  advance(200ms);  // 0.30 s: the first one's end (0.23) never fired
  EXPECT_TRUE(r.externalResize.get());
  advance(30ms);
  EXPECT_FALSE(r.externalResize.get());
  EXPECT_TRUE(r.externalResizeIsTransition.get());
  EXPECT_FALSE(r.active.get());

  r.freezeForExternalResize(0.18);
  r.beginLiveResize();
  EXPECT_FALSE(r.externalResizeIsTransition.get());
  r.endLiveResize();
  EXPECT_TRUE(r.hasPendingUnfreeze());
  r.beginLiveResize();
  advance(230ms);
  // As written: the timed end clears the freeze even while a later live resize goes on.
  EXPECT_FALSE(r.externalResize.get());
  EXPECT_TRUE(r.active.get());
  r.endLiveResize();
}

TEST_F(KitFixture, FrozenPaneHoldsItsWidthAndFadesOnlyForItsOwnGeneration) {
  auto* content = new QWidget;
  ResizeFreezeModifier pane(ResizePane::notebook, content);
  pane.resize(400, 300);
  PanelResizeState& r = PanelResizeState::shared();

  r.beginLiveResize();
  pane.resize(600, 300);
  EXPECT_EQ(content->width(), 400);
  EXPECT_TRUE(pane.placeholder()->isVisibleTo(&pane));
  r.endLiveResize();
  EXPECT_EQ(content->width(), 600);
  EXPECT_FALSE(pane.placeholder()->isVisibleTo(&pane));

  r.freezeForExternalResize(0.18);
  EXPECT_TRUE(pane.overlay().fadeOnEnd);
  advance(230ms);
  EXPECT_FALSE(r.externalResize.get());
  EXPECT_TRUE(pane.overlay().showLogo);  // stays for the fade
  const auto fadingGeneration = pane.overlay().generation;
  advance(50ms);
  r.freezeForExternalResize(0.18);  // starts during the fade's wait
  EXPECT_EQ(pane.overlay().generation, fadingGeneration + 1);
  advance(60ms);  // the old fade step comes due and leaves the new freeze alone
  EXPECT_TRUE(pane.overlay().showLogo);
  EXPECT_TRUE(pane.placeholder()->isVisibleTo(&pane));
  advance(200ms);
  advance(100ms);
  EXPECT_FALSE(pane.overlay().showLogo);
}

TEST_F(KitFixture, PlainInputCutsPastesAtTheLimitAndReportsOnce) {
  QString bound;
  int edits = 0;
  QList<std::pair<int, bool>> states;
  PlainInputField::Options options;
  options.maxLength = 10;
  options.onEdited = [&] { ++edits; };
  options.onCharState = [&](int count, bool editing) { states.append({count, editing}); };
  QWidget window;
  auto* field = new PlainInputField(Binding<QString>::to(bound), options, &window);
  auto* other = new QPushButton(&window);
  other->move(0, 40);
  ASSERT_TRUE(KitTest::showActive(window));
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  states.clear();
  field->insert(QStringLiteral("abcdefghij\tklmnopqrstuvwxy"));
  EXPECT_EQ(field->text(), "abcdefghij");
  EXPECT_EQ(bound, "abcdefghij");
  EXPECT_EQ(field->cursorPosition(), 10);
  EXPECT_EQ(edits, 1);
  ASSERT_EQ(states.size(), 1);
  EXPECT_EQ(states.last(), std::make_pair(10, true));

  // A text set from outside while the user types waits for the end of editing.
  bound = QStringLiteral("outside");
  field->sync();
  EXPECT_EQ(field->text(), "abcdefghij");
  other->setFocus();
  EXPECT_EQ(states.last(), std::make_pair(10, false));
  field->sync();
  EXPECT_EQ(field->text(), "outside");
}

TEST_F(KitFixture, ValidatedFieldBlurComesBeforeTheOwnersReport) {
  QString bound = QStringLiteral("db");
  QStringList calls;
  ValidatedField::Options options;
  options.label = QStringLiteral("Database");
  options.limit = 255;
  options.showCount = true;
  options.info = QStringLiteral("The database to open.");
  options.onBlur = [&] { calls << "blur"; };
  options.onCharState = [&](int count, bool editing) { calls << QStringLiteral("state %1 %2").arg(count).arg(editing); };
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new ValidatedField(Binding<QString>::to(bound), options);
  auto* other = new QPushButton;
  layout->addWidget(field);
  layout->addWidget(other);
  ASSERT_TRUE(KitTest::showActive(window));
  other->setFocus();
  calls.clear();
  field->setShowInfo(true);
  EXPECT_EQ(field->line(), ValidatedFieldLine::help);
  field->input()->setFocus();
  EXPECT_EQ(field->line(), ValidatedFieldLine::counter);
  field->setError(QStringLiteral("Database is required"));
  EXPECT_EQ(field->line(), ValidatedFieldLine::error);
  field->setError(std::nullopt);
  other->setFocus();
  EXPECT_EQ(calls, (QStringList{"state 2 1", "blur", "state 2 0"}));
  EXPECT_EQ(field->line(), ValidatedFieldLine::help);
  QTest::mouseClick(field->infoButton(), Qt::LeftButton);
  EXPECT_FALSE(field->showInfo());

  QString empty;
  ValidatedField::Options bare;
  bare.label = QString();
  ValidatedField noHeader(Binding<QString>::to(empty), bare);
  EXPECT_EQ(noHeader.headerRow(), nullptr);
}

// A counted field keeps its counter's room: the widget below it stays put while the counter
// comes with the focus, follows the typing and goes with the blur.
TEST_F(KitFixture, ACountedFieldsCounterMovesNothingBelowIt) {
  QString bound;
  ValidatedField::Options options;
  options.label = QStringLiteral("Name");
  options.limit = 32;
  options.showCount = true;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new ValidatedField(Binding<QString>::to(bound), options);
  auto* below = new QPushButton(QStringLiteral("Below"));
  layout->addWidget(field);
  layout->addWidget(below);
  layout->addStretch(1);
  window.resize(320, 240);
  ASSERT_TRUE(KitTest::showActive(window));
  below->setFocus();
  const QRect place = below->geometry();
  const QRect fieldPlace = field->geometry();
  field->input()->setFocus();
  EXPECT_EQ(field->line(), ValidatedFieldLine::counter);
  QTest::keyClicks(field->input(), QStringLiteral("abc"));
  QApplication::processEvents();
  EXPECT_EQ(below->geometry(), place);
  EXPECT_EQ(field->geometry(), fieldPlace);
  below->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(field->line(), ValidatedFieldLine::nothing);
  EXPECT_EQ(below->geometry(), place);
}

TEST_F(KitFixture, ToolboxTabsOpenAndOnlyTheChevronCloses) {
  QString selection = QStringLiteral("results");
  bool open = false;
  BottomToolbox::Options options;
  options.tabs = {{"results", "tablecells", "Results"}, {"messages", "text.alignleft", "Messages"}};
  options.badges = {"messages"};
  BottomToolbox box(options, Binding<QString>::to(selection), Binding<bool>::to(open), nullptr, new QLabel("content"));
  box.resize(500, 200);
  box.show();
  EXPECT_FALSE(box.content()->isVisible());
  EXPECT_EQ(box.dotColor("messages"), ThemeHolder::shared().palette->error);
  EXPECT_FALSE(box.dotColor("results").isValid());
  QTest::mouseClick(box.tabButtons()[1], Qt::LeftButton);
  EXPECT_EQ(selection, "messages");
  EXPECT_TRUE(open);
  EXPECT_TRUE(box.content()->isVisible());
  QTest::mouseClick(box.tabButtons()[1], Qt::LeftButton);
  EXPECT_TRUE(open);
  QTest::mouseClick(box.chevron(), Qt::LeftButton);
  EXPECT_FALSE(open);
  EXPECT_EQ(selection, "messages");
  EXPECT_EQ(box.chevron()->toolTip(), "Show panel");
}

TEST_F(KitFixture, SliderDragCallsTheSetterOncePerSlot) {
  QList<std::int64_t> calls;
  const QList<std::int64_t> steps{10, 30, 60, 120, 300, 600, 1800, 3600};
  AssistantQueryTimeoutSlider* slider = nullptr;
  AssistantQueryTimeoutSlider view(10, [&](std::int64_t v) {
    calls.append(v);
    slider->setValue(v);
  }, steps);
  slider = &view;
  view.resize(400, view.sizeHint().height());
  view.show();
  const int y = int(view.trackRect().center().y());
  QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(0, y));
  for (int x = 0; x <= 420; x += 5) QTest::mouseMove(&view, QPoint(x, y));
  for (int x = 420; x >= 380; x -= 5) QTest::mouseMove(&view, QPoint(x, y));  // inside the last slot
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(380, y));
  EXPECT_EQ(calls, (QList<std::int64_t>{30, 60, 120, 300, 600, 1800, 3600}));
}

TEST_F(KitFixture, StepSlidersPickByTrackAndCardAndWriteOnlyChanges) {
  // On a 460-point track of five steps the positions are 46, 138, 230, 322, 414; a pointer
  // half way between two picks the higher one.
  struct Case {
    double x;
    double width;
    int step;
  };
  for (const Case& c : {Case{92, 460, 1}, Case{91.9, 460, 0}, Case{0, 460, 0}, Case{-50, 460, 0}, Case{900, 460, 4},
                        Case{0.95, 0.5, 4}, Case{0.05, 0.5, 0}, Case{0.5, 0.5, 2}})
    EXPECT_EQ(StepSlider::stepAt(c.x, c.width, 5), c.step) << c.x << " on " << c.width;

  for (const bool density : {true, false}) {
    int step = 0;
    QList<int> writes;
    const Binding<int> binding{[&] { return step; }, [&](const int& v) {
                                 writes.append(v);
                                 step = v;
                               }};
    std::unique_ptr<StepSlider> slider;
    if (density)
      slider = std::make_unique<NotebookDensitySlider>(binding);
    else
      slider = std::make_unique<FontSizeSlider>(binding, 5);
    slider->resize(460, slider->sizeHint().height());
    slider->show();
    EXPECT_EQ(slider->focusPolicy(), Qt::NoFocus);
    const int y = int(slider->trackArea().center().y());
    // A slow drag from the first step past the trailing end writes each later step once.
    QTest::mousePress(slider.get(), Qt::LeftButton, {}, QPoint(0, y));
    for (int x = 0; x <= 500; x += 4) QTest::mouseMove(slider.get(), QPoint(x, y));
    QTest::mouseRelease(slider.get(), Qt::LeftButton, {}, QPoint(459, y));
    EXPECT_EQ(writes, (QList<int>{1, 2, 3, 4})) << density;
    writes.clear();
    QTest::mouseClick(slider.get(), Qt::LeftButton, {}, slider->cardRect(4).center().toPoint());
    EXPECT_TRUE(writes.isEmpty());  // the chosen step's card
    QTest::mouseClick(slider.get(), Qt::LeftButton, {}, slider->cardRect(1).center().toPoint());
    EXPECT_EQ(writes, QList<int>{1});
    finishAnimations(slider.get());
  }
  EXPECT_DOUBLE_EQ(NotebookDensitySlider::previewFactor(7), 0.99);
  EXPECT_DOUBLE_EQ(NotebookDensitySlider::previewFactor(-1), 0.5);
  EXPECT_DOUBLE_EQ(FontSizeSlider::sampleSize(0), 12.75);
  EXPECT_DOUBLE_EQ(FontSizeSlider::sampleSize(4), 17.25);

  int step = 3;
  NotebookDensitySlider shown(Binding<int>::to(step));
  KitTest::shootInEveryPalette(shown, "density-slider", QSize(460, shown.sizeHint().height()));
  FontSizeSlider sizes(Binding<int>::to(step), 5);
  KitTest::shootInEveryPalette(sizes, "font-size-slider", QSize(460, sizes.sizeHint().height()));
}

TEST_F(KitFixture, HorizontalHandleClampsPerStepAndMarksALiveResize) {
  double width = 180;
  QWidget window;
  auto* handle = new ResizeHandle(Binding<double>::to(width), 100, 200, 1, &window);
  handle->setGeometry(100, 0, 8, 100);
  window.resize(400, 100);
  window.show();
  QWidget* surface = handle->surface();
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(4, 50));
  EXPECT_TRUE(PanelResizeState::shared().externalResize.get());
  QTest::mouseMove(surface, QPoint(54, 50));
  EXPECT_DOUBLE_EQ(width, 200);
  QTest::mouseMove(surface, QPoint(44, 50));
  EXPECT_DOUBLE_EQ(width, 190);
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(44, 50));
  EXPECT_FALSE(PanelResizeState::shared().externalResize.get());

  QList<double> reported;
  VResizeHandle v([] {}, [&](double d) { reported.append(d); });
  v.resize(300, 8);
  v.show();
  QWidget* vs = reinterpret_cast<QWidget*>(v.surface());
  QTest::mousePress(vs, Qt::LeftButton, {}, QPoint(10, 4));
  EXPECT_TRUE(PanelResizeState::shared().active.get());
  EXPECT_FALSE(PanelResizeState::shared().externalResize.get());
  QTest::mouseMove(vs, QPoint(10, 44));
  QTest::mouseMove(vs, QPoint(10, 29));
  QTest::mouseRelease(vs, Qt::LeftButton, {}, QPoint(10, 29));
  EXPECT_EQ(reported, (QList<double>{40, 25}));
  EXPECT_FALSE(PanelResizeState::shared().active.get());
}

TEST_F(KitFixture, AlertReturnPressesOKOnce) {
  int presses = 0;
  MessageAlertModal alert(QStringLiteral("Saved."), [&] { ++presses; });
  ASSERT_TRUE(KitTest::showActive(alert));
  alert.setFocus();
  QTest::keyClick(&alert, Qt::Key_Return);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(alert.cardRect().width(), MessageAlertModal::kCardWidth);
}

TEST_F(KitFixture, EverySymbolTheKitNamesIsDrawn) {
  for (const char* name : {"xmark", "info.circle", "chevron.down", "chevron.up", "checkmark", "doc.on.doc", "curlybraces",
                           "note.text", "sparkles", "bolt.horizontal", "arrow.up", "arrow.down", "chevron.left",
                           "chevron.right", "magnifyingglass", "xmark.circle.fill", "exclamationmark.triangle.fill"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(hasSymbol(QString::fromLatin1(name)));
    EXPECT_FALSE(symbolPixmap(QString::fromLatin1(name), 16, Qt::red, 1).isNull());
  }
  EXPECT_FALSE(hasSymbol("no.such.symbol"));
}

// ---- Screenshots: every view in Snow, Cream, Space and Slate, and at font scale 1.15 ----

QWidget* paragraph(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, ThemeHolder::shared().palette->textBody);
  label->setPalette(p);
  return label;
}

TEST_F(KitFixture, ScreenshotsOfTheModals) {
  auto* footer = new QWidget;
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(18, 12, 18, 12);
  row->addStretch(1);
  row->addWidget(new QPushButton("Cancel"));
  ModalScaffold scaffold("Edit connection", 420, [] {}, paragraph("A body long enough to wrap over a few lines, "
                                                                  "so that the scroll area has something to hold."),
                         footer);
  KitTest::shootInEveryPalette(scaffold, "modal-scaffold", QSize(560, 420));

  MessageAlertModal alert("The export finished. 12,000 rows were written to the file you chose.", [] {});
  KitTest::shootInEveryPalette(alert, "message-alert");

  RoundedCard card;
  auto* cardLayout = new QVBoxLayout(&card);
  cardLayout->setContentsMargins(16, 16, 16, 16);
  cardLayout->addWidget(new SectionHeader("Recent connections", ThemeHolder::shared().palette->textMuted));
  auto* badges = new QWidget;
  auto* flow = new FlowLayout(6, 4, badges);
  for (const char* text : {"text", "integer", "required", "default", "optional"}) flow->addWidget(new Badge(text, QColor(0x5B9DFF)));
  cardLayout->addWidget(badges);
  card.setFixedWidth(320);
  KitTest::shootInEveryPalette(card, "card-header-badges");

  RoundedPanel panel(&Palette::panelBg);
  auto* panelLayout = new QVBoxLayout(&panel);
  panelLayout->addWidget(new ResizePlaceholder(ResizePane::query));
  panel.setFixedSize(300, 160);
  KitTest::shootInEveryPalette(panel, "rounded-panel-placeholder");
}

// A paint of part of a panel (a row inside, a strip along an edge, a corner) leaves the same
// pixels there as a paint of the whole: the parts away from the corners are filled as plain
// rectangles and the outline is stroked only where it lies.
TEST_F(KitFixture, APartialPaintOfARoundedPanelMatchesTheWholePaint) {
  RoundedPanel panel(&Palette::panelBg);
  panel.setFixedSize(200, 120);
  const auto render = [&](const QRegion& region) {
    QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The region is drawn with its top-left corner at the offset given.
    panel.render(&image, region.boundingRect().topLeft(), region, QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image;
  };
  const QImage whole = render(QRegion(panel.rect()));
  const struct {
    const char* what;
    QRect part;
  } parts[] = {{"inside", QRect(20, 40, 160, 30)},
               {"along the left edge", QRect(0, 40, 30, 30)},
               {"along the right edge", QRect(170, 40, 30, 30)},
               {"along the bottom edge", QRect(40, 100, 120, 20)},
               {"a corner", QRect(0, 0, 16, 16)},
               {"part of a corner", QRect(3, 2, 5, 6)},
               {"a corner and the edge beside it", QRect(150, 110, 50, 10)}};
  for (const auto& part : parts) {
    SCOPED_TRACE(part.what);
    const QImage partial = render(QRegion(part.part));
    // Only what the panel's mask lets through ever reaches the screen.
    ASSERT_FALSE(panel.mask().isEmpty());
    for (int y = part.part.top(); y <= part.part.bottom(); ++y) {
      for (int x = part.part.left(); x <= part.part.right(); ++x) {
        if (!panel.mask().contains(QPoint(x, y))) continue;
        ASSERT_EQ(partial.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
      }
    }
  }
}

TEST_F(KitFixture, ScreenshotsOfTheFormPieces) {
  QString host = QStringLiteral("db.example.com");
  QString port = QStringLiteral("54a");
  QString name;
  QWidget form;
  auto* column = new QVBoxLayout(&form);
  ValidatedField::Options hostOptions;
  hostOptions.label = QStringLiteral("Host");
  hostOptions.info = QStringLiteral("The name or address of the server.");
  hostOptions.limit = 255;
  auto* hostField = new ValidatedField(Binding<QString>::to(host), hostOptions);
  hostField->setShowInfo(true);
  ValidatedField::Options portOptions;
  portOptions.label = QStringLiteral("Port");
  portOptions.mono = true;
  auto* portField = new ValidatedField(Binding<QString>::to(port), portOptions);
  portField->setError(QStringLiteral("Port must be a number"));
  ValidatedField::Options nameOptions;
  nameOptions.label = QStringLiteral("Name");
  nameOptions.placeholder = QStringLiteral("My database");
  nameOptions.limit = 1000;
  nameOptions.showCount = true;
  auto* nameField = new ValidatedField(Binding<QString>::to(name), nameOptions);
  column->addWidget(hostField);
  column->addWidget(portField);
  column->addWidget(nameField);
  ClipNoticeState clip;
  clip.show();
  column->addWidget(new ClipNoticeLabel(1000, &clip));
  form.setFixedWidth(360);
  KitTest::shootInEveryPalette(form, "validated-fields", QSize(), [&] { nameField->input()->setFocus(); });

  const QList<std::int64_t> steps{10, 30, 60, 120, 300, 600, 1800, 3600};
  AssistantQueryTimeoutSlider slider(60, [](std::int64_t) {}, steps);
  slider.setFixedWidth(360);
  KitTest::shootInEveryPalette(slider, "timeout-slider");
}

TEST_F(KitFixture, ScreenshotsOfTheToolbox) {
  QString selection = QStringLiteral("results");
  bool open = true;
  BottomToolbox::Options options;
  options.tabs = {{"results", "tablecells", "Results"}, {"messages", "text.alignleft", "Messages"},
                  {"chart", "chart.bar", "Chart"}};
  options.badges = {"messages", "chart"};
  options.badgeColors = {{"chart", QColor(0x2F9E44)}};
  auto* content = paragraph("12 rows · 4 ms");
  content->setContentsMargins(12, 10, 12, 10);
  BottomToolbox box(options, Binding<QString>::to(selection), Binding<bool>::to(open), new Badge("live", QColor(0x2F9E44)),
                    content);
  KitTest::shootInEveryPalette(box, "bottom-toolbox-open", QSize(560, 200));
  open = false;
  box.refresh();
  KitTest::shootInEveryPalette(box, "bottom-toolbox-closed", QSize(560, 45 + 32));
}

}  // namespace
}  // namespace Wendrift

namespace Wendrift {
namespace {

using KitTest::KitFixture;

QColor blend(const QColor& over, const QColor& under) {
  const double a = over.alphaF();
  return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)), float(over.greenF() * a + under.greenF() * (1 - a)),
                          float(over.blueF() * a + under.blueF() * (1 - a)));
}

void expectNear(const QColor& actual, const QColor& expected) {
  EXPECT_NEAR(actual.red(), expected.red(), 2) << actual.name().toStdString() << " vs " << expected.name().toStdString();
  EXPECT_NEAR(actual.green(), expected.green(), 2);
  EXPECT_NEAR(actual.blue(), expected.blue(), 2);
}

TEST_F(KitFixture, InputChromeOutlinesFollowFocusAndTheHighlightMode) {
  ThemeHolder& theme = ThemeHolder::shared();
  theme.applyPalette(Palette::forID("slate"));
  ThemedInputField chrome(nullptr, 8, true);
  chrome.resize(120, 32);
  expectNear(chrome.grab().toImage().pixelColor(60, 0), QColor(0x5B9DFF));
  chrome.setFocused(false);
  expectNear(chrome.grab().toImage().pixelColor(60, 0), blend(QColor::fromRgbF(1, 1, 1, 0.1f), QColor(0x0C1016)));
  theme.highlightMode.set(HighlightColorMode::fixed);
  theme.highlightHex.set(0xFF8800);
  chrome.setFocused(true);
  expectNear(chrome.grab().toImage().pixelColor(60, 0), QColor(0xFF8800));
  ThemedInputField square(nullptr, 0, false);
  square.resize(40, 20);
  EXPECT_NE(square.grab().toImage().pixelColor(0, 0).alpha(), 0);  // radius 0: square corners

  VisualEffectView effect(VisualEffectView::Material::hudWindow);
  EXPECT_EQ(effect.effectiveMaterial(), VisualEffectView::Material::hudWindow);
  EXPECT_NEAR(VisualEffectView::fillColor().alphaF(), 0.94, 0.001);
  theme.applyPalette(Palette::forID("snow"));
  EXPECT_EQ(effect.effectiveMaterial(), VisualEffectView::Material::headerView);
  EXPECT_EQ(VisualEffectView::fillColor(), Palette::forID("snow").headerBg);
}

TEST_F(KitFixture, ScaffoldCardFollowsTheMeasuredParts) {
  auto* header = new QWidget;
  header->setFixedHeight(70);
  auto* footer = new QWidget;
  footer->setFixedHeight(60);
  auto* body = new QWidget;
  body->setFixedHeight(1960);  // padded: 2000
  ModalScaffold scaffold("Long", 400, [] {}, body, footer, header);
  scaffold.resize(900, 1000);
  scaffold.show();
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(scaffold.headerHeight(), 70);
  EXPECT_EQ(scaffold.scrollArea()->height(), 668);
  EXPECT_EQ(scaffold.card()->cardRect().height(), 800);
  scaffold.resize(900, 600);
  QApplication::processEvents();
  EXPECT_EQ(scaffold.scrollArea()->height(), 480 - (70 + 2 + 60));
}

TEST_F(KitFixture, ScreenshotsOfLinesChromeAndAnchoredPopups) {
  QWidget lines;
  auto* column = new QVBoxLayout(&lines);
  OverflowText::Options options;
  options.font = systemFont(12);
  options.trailingCopy = true;
  options.copyAlwaysVisible = true;
  column->addWidget(new OverflowText("public.orders_with_a_very_long_name_that_will_not_fit", options));
  options.truncation = Qt::ElideMiddle;
  column->addWidget(new OverflowText("/home/user/exports/2026/december/orders-summary.csv", options));
  static QString typed = QStringLiteral("SELECT 1");
  auto* inset = new QWidget;
  auto* insetLayout = new QHBoxLayout(inset);
  insetLayout->setContentsMargins(10, 6, 10, 6);
  insetLayout->addWidget(new PlainInputField(Binding<QString>::to(typed), {.mono = true}));
  column->addWidget(new ThemedInputField(inset, 8, true));
  lines.setFixedWidth(260);
  KitTest::shootInEveryPalette(lines, "overflow-text-and-input-chrome", QSize(), [&] {
    for (auto* line : lines.findChildren<OverflowText*>()) line->update();
  });

  QWidget window;
  window.resize(420, 300);
  auto* button = new QPushButton("Connection", &window);
  button->setGeometry(20, 20, 140, 26);
  WendriftKit::Observable<bool> open{false};
  PopupAnchor* anchor = customPopup(button, open, 240, [] {
    auto* list = new QLabel("production\nstaging\nlocal");
    list->setContentsMargins(12, 10, 12, 10);
    return list;
  });
  ASSERT_TRUE(KitTest::showActive(window));
  for (double scale : {1.0, 1.15}) {
    for (const Palette& palette : Palette::all()) {
      ThemeHolder::shared().applyPalette(palette);
      ThemeHolder::shared().fontScale.set(scale);
      open.set(true);
      executor.runUntilIdle();
      ASSERT_TRUE(anchor->controller().isOpen());
      QWidget* panel = anchor->controller().panel();
      QImage shot(panel->size(), QImage::Format_ARGB32_Premultiplied);
      shot.fill(palette.windowBg);
      panel->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
      // The list's text is drawn inside the panel, over the card's fill.
      const QLabel* list = panel->findChild<QLabel*>();
      ASSERT_NE(list, nullptr);
      const QRect text(list->mapTo(panel, list->contentsRect().topLeft()), list->contentsRect().size());
      ASSERT_TRUE(panel->rect().contains(text));
      EXPECT_TRUE(WendriftTest::hasDrawing(shot.copy(text)));
      const QString folder = qEnvironmentVariable("WENDRIFT_SCREENSHOTS");
      if (!folder.isEmpty()) {
        shot.save(QDir(folder).filePath(QStringLiteral("anchored-popup-%1%2.png").arg(palette.id, scale > 1 ? "-115" : "")));
      }
      open.set(false);
    }
  }
}

}  // namespace
}  // namespace Wendrift

namespace Wendrift {
namespace {

using KitTest::KitFixture;
using namespace std::chrono_literals;

TEST_F(KitFixture, WindowResizeBurstsAreOneLiveResize) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  QApplication::processEvents();
  WindowResizeReporter reporter(&window);
  PanelResizeState& r = PanelResizeState::shared();
  int starts = 0;
  r.active.subscribe(&window, [&](bool on) { starts += on ? 1 : 0; });
  window.resize(420, 300);
  EXPECT_TRUE(r.externalResize.get());
  advance(100ms);
  window.resize(440, 300);
  advance(100ms);
  EXPECT_TRUE(reporter.resizing());
  advance(50ms);
  EXPECT_FALSE(reporter.resizing());
  EXPECT_FALSE(r.externalResize.get());
  EXPECT_FALSE(r.externalResizeIsTransition.get());
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace Wendrift
