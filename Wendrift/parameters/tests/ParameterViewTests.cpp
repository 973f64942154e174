#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QTest>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "parameters/ParametersService.h"
#include "parameters/tests/ParameterViewSupport.h"
#include "parameters/views/DateTimeField.h"
#include "parameters/views/OptionPickerPopup.h"
#include "parameters/views/ParamFormParts.h"
#include "parameters/views/ParamPalette.h"
#include "parameters/views/ParameterValueEditors.h"
#include "parameters/views/ParametersPanel.h"
#include "ui/theme/ThemeHolder.h"
#include "parameters/views/PickerParts.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "results/tests/ResultsTestSupport.h"
#include "ui/KitTiming.h"
#include "ui/PlainInputField.h"
#include "ui/ValidatedField.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

// ---- The option picker over a counting source ----

// Options "v0".."v<n-1>"; every count and page is counted; pages may wait on the clock first.
struct CountingOptions {
  WendriftKit::Clock* clock = nullptr;
  QStringList values;
  int counts = 0;
  int pages = 0;
  int refreshes = 0;
  std::chrono::milliseconds pageDelay{0};
  QList<std::int64_t> offsets;

  static WendriftKit::Task<std::int64_t> countTask(CountingOptions* self, QString search) {
    ++self->counts;
    co_return std::int64_t(self->matching(search).size());
  }
  static WendriftKit::Task<QStringList> pageTask(CountingOptions* self, QString search, std::int64_t offset,
                                                 std::int64_t limit) {
    ++self->pages;
    self->offsets.append(offset);
    if (self->pageDelay.count() > 0) co_await WendriftKit::sleep(*self->clock, self->pageDelay);
    co_return self->matching(search).mid(offset, limit);
  }
  static WendriftKit::Task<void> refreshTask(CountingOptions* self) {
    ++self->refreshes;
    co_return;
  }
  QStringList matching(const QString& search) const {
    QStringList out;
    for (const QString& v : values)
      if (v.contains(search, Qt::CaseInsensitive)) out.append(v);
    return out;
  }
  OptionSource source(bool refresh = false) {
    OptionSource s;
    if (refresh) s.refresh = [this] { return refreshTask(this); };
    s.count = [this](QString search) { return countTask(this, search); };
    s.page = [this](QString search, std::int64_t offset, std::int64_t limit) { return pageTask(this, search, offset, limit); };
    return s;
  }
};

QStringList numbered(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out.append(QStringLiteral("v%1").arg(i));
  return out;
}

class Picker : public KitTest::KitFixture {
 protected:
  std::unique_ptr<OptionPickerPopup> make(int n, bool multi, bool autoLoad = true) {
    options.clock = &clock;
    options.values = numbered(n);
    OptionPickerPopup::Options o;
    o.multi = multi;
    o.autoLoad = autoLoad;
    auto picker = std::make_unique<OptionPickerPopup>(options.source(autoLoad), o, Binding<QStringList>::to(selection),
                                                      [this] { ++picked; });
    picker->resize(236, 400);
    return picker;
  }
  void settle() { advance(150ms); }
  CountingOptions options;
  QStringList selection;
  int picked = 0;
};

TEST_F(Picker, PagesOfAHundredWithTheFooterUntilAllAreLoaded) {
  auto picker = make(250, false);
  OptionPageModel* pages = picker->pages();
  // During the wait: nothing asked yet, the empty text shows.
  EXPECT_EQ(options.counts, 0);
  EXPECT_EQ(picker->footerText(), "No options \u2014 add some values");
  settle();
  EXPECT_EQ(options.refreshes, 1);
  EXPECT_EQ(pages->items().size(), 100);
  EXPECT_EQ(picker->footerText(), "100 of 250");
  ASSERT_TRUE(pages->canFetchMore({}));
  pages->fetchMore({});
  executor.runUntilIdle();
  EXPECT_EQ(picker->footerText(), "200 of 250");
  pages->fetchMore({});
  executor.runUntilIdle();
  EXPECT_EQ(pages->items().size(), 250);
  EXPECT_EQ(pages->items().last(), "v249");
  EXPECT_EQ(picker->footerText(), "");
  EXPECT_FALSE(pages->canFetchMore({}));
  EXPECT_EQ(options.offsets, (QList<std::int64_t>{0, 100, 200}));
  ParameterTest::shootLightAndDark(*picker, "option-picker-single");
}

TEST_F(Picker, AllIsOfferedUpToAThousandOptions) {
  for (const auto& [n, enabled] : {std::pair{1000, true}, std::pair{1001, false}, std::pair{0, false}}) {
    selection = {"earlier"};
    auto picker = make(n, true);
    settle();
    EXPECT_EQ(picker->allButton()->isEnabled(), enabled) << n;
    EXPECT_EQ(picker->allButton()->toolTip(), enabled ? QStringLiteral("Select all %1").arg(n) : QString()) << n;
    if (n == 1001) {
      EXPECT_EQ(picker->allButton()->accessibleDescription(), "Greater than 1000 options");
    }
    picker->selectAllMatching();
    executor.runUntilIdle();
    // All replaces the selection; a disabled All changes nothing.
    EXPECT_EQ(selection, enabled ? numbered(n) : QStringList{"earlier"}) << n;
    if (n == 1000) {
      ParameterTest::shootLightAndDark(*picker, "option-picker-multi");
    }
  }
}

TEST_F(Picker, ABurstOfTypingRunsOneCountAndOnePage) {
  auto picker = make(300, false);
  settle();
  options.counts = options.pages = 0;
  for (const char* text : {"v", "v1", "v12"}) {
    picker->pages()->setSearch(QString::fromLatin1(text));
    advance(100ms);
  }
  EXPECT_EQ(options.counts, 0);
  advance(50ms);
  EXPECT_EQ(options.counts, 1);
  EXPECT_EQ(options.pages, 1);
  EXPECT_EQ(picker->pages()->items(), (QStringList{"v12", "v120", "v121", "v122", "v123", "v124", "v125", "v126", "v127",
                                                   "v128", "v129"}));
  picker->pages()->setSearch("nothing");
  settle();
  EXPECT_EQ(picker->footerText(), "No matches");
}

TEST_F(Picker, APageOfAnEarlierLoadNeverLandsInANewerList) {
  auto picker = make(250, false);
  settle();
  OptionPageModel* pages = picker->pages();
  options.pageDelay = 100ms;
  pages->fetchMore({});  // rows 100–199 of the search "", still loading
  // The search changes and changes back while that page loads.
  pages->setSearch("v");
  pages->setSearch("");
  options.pageDelay = 0ms;
  advance(150ms);  // the new first page arrives: 100 rows
  EXPECT_EQ(pages->items().size(), 100);
  advance(100ms);  // the old page arrives and is dropped
  EXPECT_EQ(pages->items().size(), 100);
  EXPECT_EQ(pages->items(), numbered(100));
  EXPECT_FALSE(pages->loading());
  pages->fetchMore({});
  executor.runUntilIdle();
  EXPECT_EQ(pages->items(), numbered(200));
}

TEST_F(Picker, SingleAndMultiPicks) {
  {
    selection = {"v1", "v2"};
    auto single = make(5, false);
    settle();
    EXPECT_TRUE(single->isSelected("v1"));
    EXPECT_FALSE(single->isSelected("v2"));  // not the first element: not marked
    single->pickOption("v1");
    EXPECT_EQ(selection, QStringList{"v1"});
    EXPECT_EQ(picked, 1);
  }
  {
    selection = {"v3", "v1", "v3"};
    auto multi = make(5, true);
    settle();
    multi->pickOption("v3");  // the first occurrence goes; the row stays checked
    EXPECT_EQ(selection, (QStringList{"v1", "v3"}));
    EXPECT_TRUE(multi->isSelected("v3"));
    multi->pickOption("v4");
    EXPECT_EQ(selection, (QStringList{"v1", "v3", "v4"}));
    multi->noneButton()->click();
    EXPECT_TRUE(selection.isEmpty());
    EXPECT_EQ(picked, 1);  // multi picks never call onPick
  }
  // A query source in the modal (no auto-load) with nothing cached.
  options.refreshes = 0;
  options.values.clear();
  OptionPickerPopup::Options o;
  o.autoLoad = false;
  o.optionSource = ParamConfig::OptionSource::query;
  OptionPickerPopup modalPicker(options.source(false), o, Binding<QStringList>::to(selection), {});
  settle();
  EXPECT_EQ(modalPicker.footerText(), "Test the query to load options");
  EXPECT_EQ(options.refreshes, 0);
}

// ---- Cards, panel and palette on a model with real results engines ----

class ParamViews : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    AppModel& m = makeModel();
    KitTiming::setClock(clock.get());
    m.analysisStore().setResultsDiskRoot(QString::fromStdString((dir / "engines").string()));
    layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab("q"), ModelTest::tab("n", TabKind::notebook)}}}, "p",
           {{"p", "q"}});
    m.parametersService().setDocumentRunner([this](const QString& tabID, bool notebook) {
      runs.append(tabID + (notebook ? ":all" : ":query"));
    });
  }
  void TearDown() override {
    for (const QString& tab : {QStringLiteral("q"), QStringLiteral("n")}) wait(model->analysisStore().closeEngines(tab));
    ModelFixture::TearDown();
    KitTiming::setClock(nullptr);
  }
  template <class T>
  T wait(const WendriftKit::Task<T>& task) {
    EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }, 60s));
    return task.result();
  }
  void advance(std::chrono::milliseconds step) {
    clock->advance(step);
    executor.runUntilIdle();
    QApplication::processEvents();
  }
  DocumentStore& documents() { return model->documentStore(); }
  QStringList live(const QString& name, const QString& tab = "q") {
    return documents().liveParameterValuesByTab->value(tab).value(name, {"<none>"});
  }
  static DocumentParameter param(const char* name, ParamType type, QStringList defaults = {}) {
    DocumentParameter p{QString::fromLatin1(name) + "-id", QString::fromLatin1(name), type, defaults, {}};
    if (type == ParamType::singleSelect || type == ParamType::multiSelect) p.config.csvValues = "eu\nus\napac";
    return p;
  }
  std::unique_ptr<ParametersPanel> panel(const QString& tab = "q") {
    auto view = std::make_unique<ParametersPanel>(*model, tab);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(624, 420);
    view->show();
    QApplication::processEvents();
    return view;
  }
  QStringList runs;
};

TEST_F(ParamViews, EachEditorWritesTheLiveValueWithItsRerun) {
  documents().parametersByTab.set({{"q",
                                    {param("t", ParamType::text), param("num", ParamType::number),
                                     param("b", ParamType::boolean, {"TRUE"}), param("s", ParamType::singleSelect, {"eu"}),
                                     param("d", ParamType::datetime)}}});
  auto view = panel();
  ASSERT_EQ(view->cards().size(), 5);
  EXPECT_EQ(view->countBadge()->text(), "5");
  // The badge wears its mono font and tint from the first show, not only after a theme change.
  EXPECT_EQ(view->countBadge()->font(), ThemeHolder::shared().monoFont(9.5, QFont::Bold));
  EXPECT_TRUE(view->countBadge()->styleSheet().contains("border-radius: 4px"));

  // Text and numbers: every keystroke is written, one run 1 s after the last.
  auto* text = qobject_cast<ValidatedField*>(view->card("t-id")->editor());
  ASSERT_TRUE(text);
  QTest::keyClicks(text->input(), "a\tb");
  EXPECT_EQ(live("t"), QStringList{"ab"});
  auto* number = view->card("num-id")->editor()->findChild<NumericTextField*>();
  QTest::keyClicks(number, "4x2");
  EXPECT_EQ(live("num"), QStringList{"42"});
  advance(999ms);
  EXPECT_TRUE(runs.isEmpty());
  advance(1ms);
  EXPECT_EQ(runs, QStringList{"q:query"});

  // Switches, selects and dates run at once. "TRUE" is not on.
  auto* toggle = view->card("b-id")->editor()->findChild<ParamFormParts::SwitchToggle*>();
  EXPECT_FALSE(toggle->isChecked());
  toggle->click();
  EXPECT_EQ(live("b"), QStringList{"true"});
  auto* select = qobject_cast<SelectValueEditor*>(view->card("s-id")->editor());
  EXPECT_EQ(select->summary(), "eu");
  select->click();
  advance(0ms);
  ASSERT_TRUE(select->picker());
  select->picker()->pickOption("us");
  EXPECT_EQ(live("s"), QStringList{"us"});
  EXPECT_FALSE(select->open.get());
  auto* date = qobject_cast<DateTimeField*>(view->card("d-id")->editor());
  // A typed date waits for the typing to end; the calendar's pick runs at once.
  QApplication::setActiveWindow(view.get());
  date->row()->entry()->setFocus();
  QTest::keyClicks(date->row()->entry(), "2024-05-01");
  EXPECT_EQ(live("d"), QStringList{"2024-05-01"});
  EXPECT_EQ(runs.size(), 3);
  advance(1s);
  EXPECT_EQ(runs.size(), 4);

  // With auto-run off a value still changes, and nothing runs.
  view->autoRunButton()->click();
  EXPECT_FALSE(model->parametersService().paramAutoRunOverrides->value("q", true));
  toggle->click();
  advance(2s);
  EXPECT_EQ(live("b"), QStringList{"false"});
  EXPECT_EQ(runs.size(), 4);

  // A value written elsewhere redraws that card only.
  const int before = view->valueRedraws();
  documents().setLiveValue(QStringList{"apac"}, "s", "q", false);
  advance(0ms);
  EXPECT_EQ(view->valueRedraws(), before + 1);
  EXPECT_EQ(select->summary(), "apac");
  ParameterTest::shootLightAndDark(*view, "parameters-panel-cards");
}

TEST_F(ParamViews, TheEmptyStateAddingAndTheReloadSpinner) {
  auto view = panel();
  EXPECT_TRUE(view->showsEmptyState());
  EXPECT_FALSE(view->countBadge()->isVisible());
  ParameterTest::shootLightAndDark(*view, "parameters-panel-empty");
  documents().parametersByTab.set({{"q", {param("param2", ParamType::text), param("param4", ParamType::text),
                                          param("x", ParamType::text)}}});
  view->addButton()->click();
  const auto list = documents().parametersByTab->value("q");
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list.last().name, "param5");
  advance(0ms);
  EXPECT_EQ(view->cards().size(), 4);

  DocumentParameter queried = param("region", ParamType::multiSelect);
  queried.config.optionSource = ParamConfig::OptionSource::query;
  documents().parametersByTab.set({{"q", {queried, param("plain", ParamType::singleSelect)}}});
  advance(0ms);
  auto* reload = qobject_cast<QStackedWidget*>(view->card("region-id")->reloadButton());
  ASSERT_TRUE(reload);
  EXPECT_FALSE(view->card("plain-id")->reloadButton());  // a list source has none
  EXPECT_EQ(reload->currentIndex(), 0);
  model->parametersService().reloadingParamOptions.set({"region-id"});
  EXPECT_EQ(reload->currentIndex(), 1);
  model->parametersService().reloadingParamOptions.set({});
  EXPECT_EQ(reload->currentIndex(), 0);
}

TEST_F(ParamViews, ADragEndsInOneUndoableMove) {
  documents().parametersByTab.set({{"q", {param("a", ParamType::text), param("b", ParamType::text), param("c", ParamType::text)}}});
  auto view = panel();
  // A movement under 3 points calls nothing.
  CardDragHandle* handle = view->card("a-id")->handle();
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(8, 9));
  QTest::mouseMove(handle, QPoint(10, 9));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, 9));
  EXPECT_FALSE(view->draggingID());

  // a goes right of b once its right edge passes b's centre.
  view->dragChanged("a-id", QPointF(40, 0));
  EXPECT_EQ(view->dropOrder(), (QStringList{"a-id", "b-id", "c-id"}));
  view->dragChanged("a-id", QPointF(300, 0));
  EXPECT_EQ(view->dropOrder(), (QStringList{"b-id", "a-id", "c-id"}));
  EXPECT_TRUE(view->floatingCard()->isVisible());
  ParameterTest::shootLightAndDark(*view, "parameters-panel-mid-drag");
  view->dragEnded();
  QStringList names;
  for (const auto& p : documents().parametersByTab->value("q")) names.append(p.name);
  EXPECT_EQ(names, (QStringList{"b", "a", "c"}));
  EXPECT_FALSE(view->floatingCard()->isVisible());
  ASSERT_TRUE(model->undoDocument("q"));
  names.clear();
  for (const auto& p : documents().parametersByTab->value("q")) names.append(p.name);
  EXPECT_EQ(names, (QStringList{"a", "b", "c"}));
}

TEST_F(ParamViews, AComparisonMarksCardsAndAddsGhosts) {
  DocumentVersion base;
  base.id = "v1";
  base.number = 1;
  base.parameters = {VersionParameter{"kept", ParamType::text, {}, {}}, VersionParameter{"changed", ParamType::number, {}, {}},
                     VersionParameter{"gone", ParamType::dateRange, {}, {}}};
  documents().versions().versionsByTab.set({{"q", {base}}});
  documents().parametersByTab.set(
      {{"q", {param("kept", ParamType::text), param("changed", ParamType::text), param("fresh", ParamType::boolean)}}});
  model->diffViewTabs.set({"q"});
  auto view = panel();
  const auto cards = view->cards();
  ASSERT_EQ(cards.size(), 4);
  EXPECT_EQ(cards[0]->change(), std::nullopt);
  EXPECT_EQ(cards[1]->change(), ParamChange::modified);
  EXPECT_EQ(cards[2]->change(), ParamChange::added);
  EXPECT_TRUE(cards[3]->ghost());
  EXPECT_EQ(cards[3]->change(), ParamChange::removed);
  EXPECT_EQ(cards[3]->parameter().name, "gone");
  EXPECT_FALSE(cards[3]->handle());
  EXPECT_EQ(qobject_cast<QLabel*>(cards[3]->editor())->text(), "dateRange");
  EXPECT_TRUE(cards[3]->nameLabel()->font().strikeOut());
  EXPECT_EQ(view->countBadge()->text(), "3");  // ghosts do not count
  ParameterTest::shootLightAndDark(*view, "parameters-panel-compared");
}

TEST_F(ParamViews, FastTypingSkipsTheMirrorsItSupersedes) {
  documents().parametersByTab.set({{"q", {param("t", ParamType::text)}}});
  auto view = panel();
  auto* text = qobject_cast<ValidatedField*>(view->card("t-id")->editor());
  documents().liveMirrorsWritten = 0;
  QTest::keyClicks(text->input(), "abcdefghij");
  EXPECT_TRUE(executor.runUntil([&] { return !documents().paramLiveWriteChain.isBusy("q"); }, 60s));
  // The first mirror starts at once (the chain was idle); the rest wait and only the last runs.
  EXPECT_LE(documents().liveMirrorsWritten, 2u);
  auto engine = wait(model->analysisStore().engineForTab("q"));
  const auto rows = ResultsTest::onEngine(*engine, [engine] {
    return engine->connection().query("SELECT value FROM __param_live WHERE name = 't'").textRows();
  });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or(""), "abcdefghij");
}

TEST_F(ParamViews, ThePaletteStagesUntilSaved) {
  documents().parametersByTab.set({{"q", {param("t", ParamType::text, {"dflt"}), param("m", ParamType::multiSelect),
                                          param("b", ParamType::boolean)}}});
  documents().setLiveValue(QStringList{}, "m", "q", false);
  runs.clear();
  int dismissed = 0;
  auto palette = std::make_unique<ParamPalette>(*model, "q", [&] { ++dismissed; });
  palette->setAttribute(Qt::WA_DontShowOnScreen);
  palette->resize(ParamPalette::kWidth, 300);
  palette->show();
  executor.runUntilIdle();
  // Seeded from the live values (an empty list counts) and the defaults.
  EXPECT_EQ(palette->staged(), (QHash<QString, QStringList>{{"t", {"dflt"}}, {"m", {}}, {"b", {}}}));
  ParameterTest::shootLightAndDark(*palette, "parameter-palette");

  // "Save" of unchanged values runs nothing and writes nothing.
  palette->commit(false);
  EXPECT_EQ(dismissed, 1);
  advance(2s);
  EXPECT_TRUE(runs.isEmpty());
  EXPECT_EQ(live("t"), QStringList{"<none>"});

  // Edits stay staged until "Save & Run", which runs once, at once.
  palette->stagedTextBinding("t").set("new\tvalue");
  palette->stagedBoolBinding("b").set(true);
  EXPECT_EQ(live("t"), QStringList{"<none>"});
  palette->saveAndRunButton()->click();
  EXPECT_EQ(live("t"), QStringList{"newvalue"});
  EXPECT_EQ(live("b"), QStringList{"true"});
  EXPECT_EQ(runs, QStringList{"q:query"});
  advance(2s);
  EXPECT_EQ(runs, QStringList{"q:query"});

  // A palette closed any other way leaves the values alone.
  auto discarded = std::make_unique<ParamPalette>(*model, "q", [] {});
  executor.runUntilIdle();
  discarded->stagedTextBinding("t").set("dropped");
  discarded.reset();
  EXPECT_EQ(live("t"), QStringList{"newvalue"});

  // Without parameters: the empty state, no footer, and the keys do nothing.
  auto empty = std::make_unique<ParamPalette>(*model, "n", [&] { ++dismissed; });
  empty->setAttribute(Qt::WA_DontShowOnScreen);
  empty->show();
  executor.runUntilIdle();
  EXPECT_TRUE(empty->showsEmptyState());
  EXPECT_FALSE(empty->saveButton()->isVisible());
  ParameterTest::shootLightAndDark(*empty, "parameter-palette-empty");
}

}  // namespace
}  // namespace Wendrift
