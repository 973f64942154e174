#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <QTimeZone>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/Screenshots.h>

#include "documents/versions/views/KeepDiscardBar.h"
#include "documents/chrome/ConfirmationPrompter.h"
#include "documents/versions/views/DiffCellCard.h"
#include "documents/chrome/DiffHeaderBar.h"
#include "documents/versions/views/DiffRowText.h"
#include "documents/versions/views/DiffTables.h"
#include "documents/versions/views/DiffViews.h"
#include "documents/views/MarkdownCellView.h"
#include "documents/DocumentStore.h"
#include "documents/versions/views/VersionsPanel.h"
#include "model/AppModel.h"
#include "store/tests/ModelOverStore.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

NotebookCell cell(const QString& id, std::int64_t ordinal, const QString& source,
                  NotebookCellKind kind = NotebookCellKind::sql) {
  return NotebookCell{id, kind, source, ordinal, CellDisplayMode::visible};
}

// Answers every question as told, and remembers it.
class AnsweringPrompter final : public ConfirmationPrompter {
 public:
  void ask(QWidget*, const ConfirmationRequest& request, std::function<void(bool)> answer) override {
    asked.append(request);
    answer(reply);
  }
  bool reply = true;
  QList<ConfirmationRequest> asked;
};

class VersionViews : public StoreTest::ModelOverStore {
 protected:
  void SetUp() override {
    makeModel(nullptr);
    Profile profile;
    profile.id = "p";
    profile.name = "P";
    model->profiles.set({profile});
    model->tabsByProfile.set({{"p", {tab("q", TabKind::query), tab("n", TabKind::notebook)}}});
    ConfirmationPrompter::setShared(&prompter);
    store().clockOverride = &clock;
  }
  void TearDown() override {
    ConfirmationPrompter::setShared(nullptr);
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
    ModelOverStore::TearDown();
  }
  static SessionTab tab(const QString& id, TabKind kind) {
    SessionTab t;
    t.id = id;
    t.kind = kind;
    t.title = id;
    return t;
  }
  DocumentStore& store() { return model->documentStore(); }
  void setCells(const QString& tabID, QList<NotebookCell> cells, Document::Role role = Document::Role::notebook) {
    store().versions().recordHistory(tabID, std::nullopt);
    store().documentsByTab.modify([&](auto& documents) { documents.insert(tabID, Document{role, std::move(cells)}); });
    store().versions().noteContentEdited(tabID);
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      clock.advance(500ms);
      main.runUntil([] { return false; }, std::chrono::milliseconds(50));
      QApplication::processEvents();
    }
  }
  template <class View>
  void waitLoaded(View& view) {
    ASSERT_TRUE(main.runUntil([&] {
      QApplication::processEvents();
      return view.isLoaded();
    }));
    QApplication::processEvents();
  }
  void shoot(QWidget& widget, const QString& name, QSize size) {
    widget.resize(size);
    widget.show();
    QApplication::processEvents();
    WendriftTest::saveScreenshot(widget, name);
  }

  AnsweringPrompter prompter;
};

const QString kBase = QStringLiteral("select id, name\nfrom customers\nwhere active\norder by name");
const QString kEdited = QStringLiteral("select id, name, email\nfrom customers\nwhere active and country = 'NL'\norder by name");

TEST_F(VersionViews, QueryDiffIsHeadedByTheBaseAndItsCountsInBothStyles) {
  setCells("q", {cell("c", 1, kBase)}, Document::Role::query);
  ASSERT_TRUE(store().versions().commitVersion("", "q"));
  setCells("q", {cell("c", 1, kEdited)}, Document::Role::query);
  for (const QString& theme : {QStringLiteral("snow"), QStringLiteral("space")}) {
    ThemeHolder::shared().applyPalette(Palette::forID(theme));
    for (const bool split : {false, true}) {
      model->settingsService().diffStyleSplit.set(split);
      QueryDiffView view(*model, "q");
      waitLoaded(view);
      const DiffHeaderTexts texts = view.header()->texts();
      EXPECT_EQ(texts.baseLabel, "Diff vs v1");
      EXPECT_EQ(texts.additions, "+2");
      EXPECT_EQ(texts.deletions, QString(QChar(0x2212)) + "2");
      ASSERT_EQ(view.rows().size(), 6);
      EXPECT_EQ(view.rows()[3].kind, DiffRow::Kind::removed);
      EXPECT_EQ(view.rows()[3].text.toString(), "where active");
      EXPECT_EQ(view.rows()[1].wordRanges, (QList<CharRange>{{15, 22}}));  // ", email"
      shoot(view, QStringLiteral("query-diff-%1-%2").arg(split ? "split" : "unified", theme), {760, 260});
    }
  }
  // An edit reloads: the placeholder, then the new comparison.
  QueryDiffView view(*model, "q");
  waitLoaded(view);
  setCells("q", {cell("c", 1, kBase)}, Document::Role::query);
  EXPECT_FALSE(view.isLoaded());
  waitLoaded(view);
  EXPECT_TRUE(view.rows().isEmpty());
  EXPECT_EQ(view.header()->texts().summary, "No changes");
}

TEST_F(VersionViews, NotebookDiffShowsChangedCellsWhereTheyStand) {
  setCells("n", {cell("a", 1, "select 1"), cell("b", 2, "select 2\nfrom t"), cell("m", 3, "# Notes", NotebookCellKind::markdown),
                 cell("c", 4, "{\"table\":\"cell_1_query_1_results\"}", NotebookCellKind::chart), cell("d", 5, "select 5")});
  ASSERT_TRUE(store().versions().commitVersion("", "n"));
  setCells("n", {cell("a", 1, "select 1"), cell("b", 2, "select 2\nfrom t\nlimit 10"),
                 cell("c", 4, "{\"table\":\"cell_2_query_1_results\"}", NotebookCellKind::chart),
                 cell("e", 6, "select 'new'"), cell("m2", 7, "## Added text", NotebookCellKind::markdown)});
  for (const QString& theme : {QStringLiteral("warm"), QStringLiteral("slate")}) {
    ThemeHolder::shared().applyPalette(Palette::forID(theme));
    for (const bool split : {false, true}) {
      model->settingsService().diffStyleSplit.set(split);
      NotebookDiffView view(*model, "n");
      waitLoaded(view);
      // b modified, m deleted after b, chart modified, d deleted after the chart, e and m2 added.
      EXPECT_EQ(view.cardCount(), 6);
      shoot(view, QStringLiteral("notebook-diff-%1-%2").arg(split ? "split" : "unified", theme), {1100, 700});
    }
  }
  EXPECT_EQ(diffHeaderTexts(*model, "n").summary, "1 chart changed");
}

TEST_F(VersionViews, CardsInTheirFourStatesAndTheirRows) {
  using State = DiffCellCard::State;
  const VersionCell sql{"sql", "select 1\nfrom t", 2, CellDisplayMode::visible};
  const VersionCell chart{"chart", "{}", 3, CellDisplayMode::visible};
  const VersionCell text{"python", "x", 4, CellDisplayMode::visible};
  EXPECT_EQ(diffCellCardLook(sql, State::added, std::nullopt).rows, addedRows(sql.source));
  EXPECT_EQ(diffCellCardLook(sql, State::deleted, std::nullopt).badge, "DELETED");
  EXPECT_EQ(diffCellCardLook(chart, State::added, std::nullopt).text, "Chart (no table selected)");
  EXPECT_EQ(diffCellCardLook(text, State::unchanged, std::nullopt).title, "CELL [4]");
  EXPECT_TRUE(diffCellCardLook(text, State::unchanged, std::nullopt).badge.isEmpty());
  EXPECT_EQ(diffCellCardLook({"markdown", "# a", 1, CellDisplayMode::visible}, State::modified, std::nullopt).body,
            DiffCellCardLook::Body::markdown);

  for (const QString& theme : {QStringLiteral("snow"), QStringLiteral("space")}) {
    ThemeHolder::shared().applyPalette(Palette::forID(theme));
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setSpacing(14);
    layout->addWidget(new DiffCellCard(sql, State::unchanged, std::nullopt, false));
    layout->addWidget(new DiffCellCard(sql, State::added, std::nullopt, false));
    layout->addWidget(new DiffCellCard(chart, State::deleted, std::nullopt, false));
    layout->addWidget(new DiffCellCard(sql, State::modified, lineDiffRows("select 1\nfrom t", "select 2\nfrom t").rows(), true));
    layout->addStretch(1);
    shoot(column, "cards-" + theme, {640, 520});
  }
}

TEST_F(VersionViews, MarkdownCardsRenderTheirTextAndAReviewedCardOffersKeepAndDiscard) {
  using State = DiffCellCard::State;
  const QString html = markdownHTML(
      "# Notes\n\n**bold** <script>alert(1)</script> [x](javascript:alert(1))\n\n| a |\n|---|\n| ~~1~~ |\n");
  EXPECT_TRUE(html.contains("<h1>Notes</h1>")) << html.toStdString();
  EXPECT_TRUE(html.contains("<strong>bold</strong>"));
  EXPECT_TRUE(html.contains("<table>"));
  EXPECT_TRUE(html.contains("<del>1</del>"));
  EXPECT_FALSE(html.contains("<script"));
  EXPECT_FALSE(html.contains("javascript:"));

  EXPECT_EQ(KeepDiscardPill::foreground(QColor(Qt::white), true).rgb(), qRgb(24, 25, 27));
  EXPECT_EQ(KeepDiscardPill::foreground(QColor(Qt::darkBlue), true), QColor(Qt::white));
  EXPECT_EQ(KeepDiscardPill::foreground(QColor(Qt::darkBlue), false), QColor(Qt::darkBlue));
  EXPECT_EQ(hunkDecisionNamed("accept"), HunkDecision::accept);
  EXPECT_EQ(hunkDecisionNamed("Accept"), std::nullopt);

  const VersionCell notes{"markdown", "## Findings\n\nOrders *doubled* in May; see [the report](https://example.org).\n\n- north\n- south",
                          3, CellDisplayMode::visible};
  const VersionCell sql{"sql", "select 1", 1, CellDisplayMode::visible};
  int kept = 0, discarded = 0;
  for (const QString& theme : {QStringLiteral("snow"), QStringLiteral("space")}) {
    ThemeHolder::shared().applyPalette(Palette::forID(theme));
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setSpacing(14);
    auto* reviewed = new DiffCellCard(notes, State::added, std::nullopt, false,
                                      CardDecision{HunkDecision::reject, [&] { ++kept; }, [&] { ++discarded; }});
    layout->addWidget(reviewed);
    layout->addWidget(new DiffCellCard(notes, State::deleted, std::nullopt, false));
    layout->addWidget(new DiffCellCard(sql, State::unchanged, std::nullopt, false, CardDecision{}));
    layout->addStretch(1);
    shoot(column, "cards-markdown-review-" + theme, {640, 560});

    auto* markdown = reviewed->findChild<MarkdownCellView*>();
    ASSERT_TRUE(markdown);
    EXPECT_TRUE(markdown->renderedHTML().contains("<em>doubled</em>"));
    EXPECT_GT(markdown->height(), 80);  // a heading, a paragraph and a list, not one line
    auto* bar = reviewed->findChild<KeepDiscardBar*>();
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->keepButton()->isActive());
    EXPECT_TRUE(bar->discardButton()->isActive());
    EXPECT_EQ(bar->keepButton()->height(), 20);
    // At the header's right end.
    EXPECT_NEAR(bar->mapTo(reviewed, QPoint(bar->width(), 0)).x(), reviewed->width() - 11, 2);
    QTest::mouseClick(bar->keepButton(), Qt::LeftButton);
    QTest::mouseClick(bar->discardButton(), Qt::LeftButton);
    bar->setDecision(HunkDecision::accept);
    EXPECT_TRUE(bar->keepButton()->isActive());
    EXPECT_FALSE(bar->discardButton()->isActive());
  }
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(discarded, 2);
}

TEST_F(VersionViews, HeaderVariantsAndTheToggle) {
  DiffHeaderBar bar(*model, "n");
  EXPECT_EQ(bar.texts().summary, "No changes");  // no base
  EXPECT_TRUE(bar.texts().baseLabel.isEmpty());
  DiffViewToggle toggle(*model, "n");
  EXPECT_FALSE(diffToggleLook(*model, "n").visible);

  setCells("n", {cell("a", 1, "select 1"), cell("c", 2, "{}", NotebookCellKind::chart)});
  store().parametersByTab.modify([](auto& all) { all["n"] = {DocumentParameter{"p", "limit", ParamType::text, {"1"}, {}}}; });
  ASSERT_TRUE(store().versions().commitVersion("", "n"));
  EXPECT_EQ(bar.texts().baseLabel, "Diff vs v1");
  EXPECT_EQ(bar.texts().summary, "No changes");
  const DiffToggleLook off = diffToggleLook(*model, "n");
  EXPECT_TRUE(off.visible);
  EXPECT_EQ(off.symbol, "note.text");
  EXPECT_EQ(diffToggleLook(*model, "q").symbol, "curlybraces");

  store().documentsByTab.modify([](auto& documents) {
    documents["n"].cells[1].source = "{\"table\":\"x\"}";
    documents["n"].cells[0].displayMode = CellDisplayMode::hidden;
  });
  EXPECT_FALSE(bar.texts().showCounts);
  EXPECT_EQ(bar.texts().summary, QString::fromUtf8("1 chart changed \u00b7 1 cell's visibility changed"));
  store().documentsByTab.modify([](auto& documents) { documents["n"].cells[0].source = "select 1\nselect 2"; });
  EXPECT_TRUE(bar.texts().showCounts);
  EXPECT_EQ(bar.texts().additions, "+1");

  // Turning the comparison on with a parameter changed opens the parameters.
  store().parametersByTab.modify([](auto& all) { all["n"][0].defaultValue = {"2"}; });
  toggleDiffView(*model, "n");
  EXPECT_TRUE(model->diffViewTabs->contains("n"));
  EXPECT_TRUE(model->tabViewStateService().bottomOpenByTab.value("n"));
  EXPECT_EQ(model->tabViewStateService().bottomSectionByTab.value("n"), "params");
  EXPECT_EQ(diffToggleLook(*model, "n").symbol, "plus.forwardslash.minus");
  toggleDiffView(*model, "n");
  EXPECT_FALSE(model->diffViewTabs->contains("n"));

  bar.picker()->choose(true);
  EXPECT_TRUE(model->settingsService().diffStyleSplit.get());
  QWidget strip;
  auto* layout = new QHBoxLayout(&strip);
  layout->addWidget(&toggle);
  layout->addWidget(&bar, 1);
  toggle.setParent(&strip);
  bar.setParent(&strip);
  shoot(strip, "diff-header", {720, 44});
  toggle.setParent(nullptr);
  bar.setParent(nullptr);
}

TEST_F(VersionViews, PanelCommitsResetsThroughItsDialogAndUndoBringsTheEditsBack) {
  VersionsPanel panel(*model, "q");
  setCells("q", {cell("c", 1, "  \n")}, Document::Role::query);
  EXPECT_FALSE(panel.canCommit());
  EXPECT_EQ(panel.statusText(), "Commit checkpoints of this document and restore them later.");
  shoot(panel, "panel-empty", {420, 300});

  setCells("q", {cell("c", 1, kBase)}, Document::Role::query);
  EXPECT_TRUE(panel.canCommit());
  QTest::keyClicks(panel.messageField(), "First draft");
  EXPECT_EQ(panel.messageField()->text(), "First draft");
  panel.commit();
  EXPECT_TRUE(panel.messageField()->text().isEmpty());
  settle();
  EXPECT_EQ(panel.statusText(), "No changes since v1");
  EXPECT_FALSE(panel.canCommit());

  setCells("q", {cell("c", 1, kEdited)}, Document::Role::query);
  settle();
  EXPECT_EQ(panel.statusText(), "2 additions, 2 deletions since v1");
  ASSERT_TRUE(panel.canReset());
  shoot(panel, "panel-dirty", {420, 300});

  // Reset asks, restores the base as one step, and undo gives the edits back.
  panel.resetButton()->click();
  ASSERT_EQ(prompter.asked.size(), 1);
  EXPECT_EQ(prompter.asked[0].title, "Reset to v1?");
  EXPECT_TRUE(prompter.asked[0].message.contains("Ctrl+Z"));
  EXPECT_EQ(store().cells("q")[0].source, kBase);
  settle();
  EXPECT_EQ(panel.statusText(), "No changes since v1");
  // The step changed the text only: nothing to announce, so the undo reports false.
  EXPECT_FALSE(model->undoDocument("q"));
  EXPECT_EQ(store().cells("q")[0].source, kEdited);
  settle();

  // A second version; restoring v1 from its row asks while there are changes; Cancel keeps all.
  ASSERT_TRUE(store().versions().commitVersion("Second", "q"));
  setCells("q", {cell("c", 1, "select 3")}, Document::Role::query);
  settle();
  ASSERT_EQ(panel.rows().size(), 2);
  prompter.reply = false;
  panel.rows()[1]->click();
  EXPECT_EQ(prompter.asked.last().title, "Restore v1?");
  EXPECT_EQ(store().cells("q")[0].source, "select 3");
  EXPECT_FALSE(panel.pending());

  // Delete always asks.
  prompter.reply = true;
  panel.rows()[0]->setHovering(true);
  shoot(panel, "panel-hovered-row", {420, 300});
  panel.rows()[0]->trashButton()->click();
  EXPECT_EQ(prompter.asked.last().title, "Delete v2?");
  EXPECT_EQ(store().versions().versions("q").size(), 1);
  EXPECT_EQ(prompter.asked.size(), 3);

  // Before the counts are known, an edited document still asks.
  store().versions().uncommittedCountsByTab.modify([](auto& all) { all.remove("q"); });
  store().versions().dirtyByTab.modify([](auto& all) { all.insert("q", true); });
  panel.rowRestore(store().versions().versions("q")[0], false);
  EXPECT_EQ(prompter.asked.size(), 4);
}

// The line under the commit field is the palette's faint border in every theme, from the
// start: not missing until the first theme change, nor opaque white on a dark theme.
TEST_F(VersionViews, PanelDividerIsTheFaintBorderInEveryTheme) {
  for (const Palette& palette : Palette::all()) {
    SCOPED_TRACE(palette.id.toStdString());
    ThemeHolder::shared().applyPalette(palette);
    VersionsPanel panel(*model, "q");
    panel.resize(420, 300);
    panel.show();
    QApplication::processEvents();
    auto* divider = panel.findChild<QWidget*>("divider");
    ASSERT_TRUE(divider);
    const QImage shot = panel.grab().toImage();
    const QPoint at = divider->mapTo(&panel, QPoint(divider->width() / 2, 0));
    const QColor line = shot.pixelColor(at);
    const QColor below = shot.pixelColor(at + QPoint(0, 3));
    EXPECT_NE(line, below) << "no line drawn";
    EXPECT_LT(std::abs(line.lightness() - below.lightness()), 40) << line.name().toStdString() << " over " << below.name().toStdString();
  }
}

TEST(VersionViewText, DatesMessagesAndRowTexts) {
  const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
  EXPECT_EQ(relativeVersionDate(QDateTime(QDate(2026, 3, 9), QTime(23, 59)), now), "yesterday");
  EXPECT_EQ(relativeVersionDate(QDateTime(QDate(2026, 3, 9), QTime(0, 1)), now), "yesterday");
  EXPECT_FALSE(relativeVersionDate(QDateTime(QDate(2026, 3, 10), QTime(14, 55)), now).isEmpty());
  // Under a minute reads "just now", as the app's other lists say it.
  EXPECT_EQ(relativeVersionDate(now, now), "just now");
  EXPECT_EQ(relativeVersionDate(now.addSecs(-59), now), "just now");
  EXPECT_NE(relativeVersionDate(now.addSecs(-60), now), "just now");
  EXPECT_NE(relativeVersionDate(QDateTime(QDate(2026, 3, 10), QTime(14, 55)), now), "yesterday");
  EXPECT_EQ(relativeVersionDate(QDateTime(QDate(2025, 3, 1), QTime(9, 0)), now),
            QLocale().toString(QDate(2025, 3, 1), "MMM d"));

  EXPECT_EQ(VersionsPanel::cleanedMessage("a\r\nb\tc\u2028d"), "abcd");
  EXPECT_EQ(VersionsPanel::cleanedMessage(QString(300, u'x')).size(), 256);

  EXPECT_EQ(gapLabel(12), "12 unchanged lines");
  EXPECT_EQ(gapLabel(1), "1 unchanged line");
  EXPECT_EQ(gapCount(u"x"), 0);
  EXPECT_EQ(diffMarker(DiffRow::Kind::removed), QString(QChar(0x2212)));
  // A range past the line is left out; the others still count, in UTF-16 units.
  EXPECT_EQ(wordRangesInUTF16(QString::fromUtf8("a\U0001F600b"), {{1, 2}, {2, 9}}), (QList<std::pair<int, int>>{{1, 2}}));
}

}  // namespace
}  // namespace Wendrift
