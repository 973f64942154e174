// The global search palette: its hits as a plain function, its list model under the model tester,
// and the palette's keys over a list that changes while it is open.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include "WendriftTest/Screenshots.h"
#include "documents/DocumentStore.h"
#include "model/tests/ModelTestSupport.h"
#include "shell/GlobalSearchPalette.h"
#include "shell/windows/WindowState.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;

SessionTab titled(const char* id, TabKind kind, const QString& title) {
  SessionTab t = tab(QString::fromLatin1(id), kind);
  t.title = title;
  return t;
}

class SearchPalette : public ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    Profile work = profile(QStringLiteral("work"));
    work.accentHex = 0x3FA7F5;
    Profile home = profile(QStringLiteral("home"));
    home.accentHex = 0xF5A03F;
    layOut({work, home},
           {{QStringLiteral("work"),
             {titled("n1", TabKind::notebook, QStringLiteral("ÉTÉ sales")), titled("q1", TabKind::query, QStringLiteral("Revenue")),
              titled("q2", TabKind::query, QStringLiteral("Revenue draft")), titled("s1", TabKind::schema, QStringLiteral("Revenue schema")),
              titled("n2", TabKind::notebook, QString())}},
            {QStringLiteral("home"),
             {titled("q3", TabKind::query, QStringLiteral("Revenue")), titled("c1", TabKind::settings, QStringLiteral("Revenue"))}}},
           QStringLiteral("work"), {{QStringLiteral("work"), QStringLiteral("q1")}});
    // q1 and q3 have cells; q2's document is empty: a query tab without cells is no hit.
    auto withCells = [](int count) {
      Document d;
      for (int i = 0; i < count; ++i) d.cells.append(NotebookCell{QStringLiteral("c%1").arg(i)});
      return d;
    };
    model->documentStore().documentsByTab.set(
        {{QStringLiteral("q1"), withCells(1)}, {QStringLiteral("q2"), withCells(0)}, {QStringLiteral("q3"), withCells(2)}});
  }
  QStringList hitIDs(const QString& query, const QLocale& locale = QLocale(QLocale::English)) {
    QStringList out;
    for (const auto& hit : globalSearchHits(*model, query, locale)) out.append(hit.profile.id + "/" + hit.tab.id);
    return out;
  }
};

TEST_F(SearchPalette, HitsAreDocumentTabsWhoseTitleHoldsTheFoldedQuery) {
  const struct {
    QString query;
    QStringList expected;
  } cases[] = {
      {QString(), {"work/n1", "work/q1", "work/n2", "home/q3"}},
      {QStringLiteral("  \t "), {"work/n1", "work/q1", "work/n2", "home/q3"}},  // only blanks: everything
      {QStringLiteral(" revenue "), {"work/q1", "home/q3"}},                     // two profiles, cell-less q2 left out
      {QStringLiteral("été"), {"work/n1"}},                                      // capitals with accents
      {QStringLiteral("ete"), {}},                                               // accents must match
      {QStringLiteral("E\u0301TE\u0301"), {"work/n1"}},                          // decomposed accents are the same text
      {QStringLiteral("Untitled"), {}},                                          // the shown name is not the title
      {QStringLiteral("schema"), {}},                                            // page kinds never
      {QStringLiteral("revenue\n"), {}},                                         // line breaks are not trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    EXPECT_EQ(hitIDs(c.query), c.expected);
  }
  // The dotted and dotless i fold apart under Turkish only.
  model->tabsByProfile.modify([](auto& all) { all[QStringLiteral("work")].append(titled("n3", TabKind::notebook, QStringLiteral("İSTANBUL"))); });
  EXPECT_EQ(hitIDs(QStringLiteral("istanbul"), QLocale(QLocale::Turkish)), QStringList{"work/n3"});
  EXPECT_EQ(hitIDs(QStringLiteral("ıstanbul"), QLocale(QLocale::Turkish)), QStringList{});
  // A plain ASCII title folds its capital I to the dotless i under Turkish only.
  model->tabsByProfile.modify([](auto& all) { all[QStringLiteral("work")].append(titled("n4", TabKind::notebook, QStringLiteral("IZMIR"))); });
  EXPECT_EQ(hitIDs(QStringLiteral("izmir"), QLocale(QLocale::English)), QStringList{"work/n4"});
  EXPECT_EQ(hitIDs(QStringLiteral("izmir"), QLocale(QLocale::Turkish)), QStringList{});
  EXPECT_EQ(hitIDs(QStringLiteral("ızmır"), QLocale(QLocale::Turkish)), QStringList{"work/n4"});
  EXPECT_EQ(searchFoldedText(QStringLiteral("Straße"), QLocale(QLocale::German)), QStringLiteral("strasse"));
}

TEST_F(SearchPalette, TheListModelPassesTheTesterAndMarksTheWindowsTab) {
  GlobalSearchHitModel hits;
  QAbstractItemModelTester tester(&hits, QAbstractItemModelTester::FailureReportingMode::Fatal);
  hits.setHits(globalSearchHits(*model, QString()), QStringLiteral("q1"));
  ASSERT_EQ(hits.rowCount(), 4);
  EXPECT_EQ(hits.index(2).data(GlobalSearchHitModel::titleRole).toString(), QStringLiteral("Untitled"));
  EXPECT_TRUE(hits.index(1).data(GlobalSearchHitModel::currentRole).toBool());
  EXPECT_FALSE(hits.index(3).data(GlobalSearchHitModel::currentRole).toBool());
  EXPECT_EQ(hits.index(3).data(GlobalSearchHitModel::profileNameRole).toString(), QStringLiteral("HOME"));
  hits.setHits({}, QString());
  EXPECT_EQ(hits.rowCount(), 0);
}

TEST_F(SearchPalette, ArrowsStayInsideAListThatShrinksAndReturnOpensAcrossProfiles) {
  ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("warm")));
  WindowState window;
  model->windowsService().registerWindow(window);
  int dismissed = 0;
  GlobalSearchPalette palette(*model, &window, [&] { ++dismissed; });
  palette.resize(GlobalSearchPalette::kWidth, 300);
  palette.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&palette));
  QApplication::processEvents();
  auto* field = palette.field();
  EXPECT_TRUE(palette.list()->isVisible());
  auto key = [&](Qt::Key k) { QTest::keyClick(field, k); };
  key(Qt::Key_Up);
  EXPECT_EQ(palette.effectiveSelection(), 0);
  for (int i = 0; i < 6; ++i) key(Qt::Key_Down);
  EXPECT_EQ(palette.effectiveSelection(), 3);
  EXPECT_TRUE(WendriftTest::saveScreenshot(palette, QStringLiteral("search-palette-hits")));
  // Two tabs go while the palette is open: the last row is selected, Down keeps it, Up moves.
  model->tabsByProfile.modify([](auto& all) { all.remove(QStringLiteral("home")); all[QStringLiteral("work")].removeLast(); });
  EXPECT_EQ(palette.hitModel()->rowCount(), 2);
  EXPECT_EQ(palette.effectiveSelection(), 1);
  key(Qt::Key_Down);
  EXPECT_EQ(palette.effectiveSelection(), 1);
  key(Qt::Key_Up);
  EXPECT_EQ(palette.effectiveSelection(), 0);

  // Typing starts the selection over; no hits shows the query as typed.
  QTest::keyClicks(field, QStringLiteral("zz "));
  EXPECT_FALSE(palette.list()->isVisible());
  EXPECT_EQ(palette.emptyLabel()->text(), QStringLiteral("No matches for \u201Czz \u201D."));
  key(Qt::Key_Return);
  EXPECT_EQ(dismissed, 0);
  field->clear();

  // A hit of the other profile: Return makes that profile active, then the tab.
  model->tabsByProfile.modify([](auto& all) { all[QStringLiteral("home")] = {titled("q3", TabKind::query, QStringLiteral("Revenue"))}; });
  QTest::keyClicks(field, QStringLiteral("revenue"));
  key(Qt::Key_Down);
  ASSERT_EQ(palette.effectiveSelection(), 1);
  key(Qt::Key_Return);
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(model->activeProfileID.get(), QStringLiteral("home"));
  EXPECT_EQ(model->activeTabID(), QStringLiteral("q3"));
  model->windowsService().unregisterWindow(window);
}

TEST_F(SearchPalette, WithNoDocumentsTheEmptyQuerySaysSo) {
  model->tabsByProfile.set({});
  GlobalSearchPalette palette(*model, nullptr, [] {});
  palette.show();
  QApplication::processEvents();
  EXPECT_EQ(palette.emptyLabel()->text(), QStringLiteral("No notebooks or query editors yet."));
}

}  // namespace
}  // namespace Wendrift
