#include <gtest/gtest.h>

#include <QTimeZone>

#include "documents/DocumentStore.h"

namespace Wendrift {
namespace {

NotebookCell cell(const QString& id, std::int64_t ordinal, const QString& source = {}) {
  NotebookCell c;
  c.id = id;
  c.ordinal = ordinal;
  c.source = source;
  return c;
}

TEST(DocumentStore, NextOrdinalIsNeverAtOrBelowOneInUse) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> stored;
    QList<NotebookCell> cells;
    std::int64_t expected;
  };
  const QList<NotebookCell> used{cell("a", 1), cell("b", 2), cell("c", 9)};
  for (const auto& c : std::vector<Case>{{"nothing", std::nullopt, {}, 1},
                                         {"stored below the cells", 5, used, 10},
                                         {"stored above the cells", 12, used, 12}}) {
    SCOPED_TRACE(c.name);
    DocumentStore store;
    store.seedNextOrdinal(c.stored, c.cells, "t");
    EXPECT_EQ(store.nextCellOrdinal("t"), c.expected);
  }
  EXPECT_FALSE(DocumentStore().nextCellOrdinal("t"));
}

TEST(DocumentStore, LoadedContentFillsOnlyTheCellsItNamesAndEndsThePendingState) {
  DocumentStore store;
  store.documentsByTab.set({{"t", Document{Document::Role::notebook, {cell("a", 1), cell("b", 2, "kept")}}}});
  store.contentPendingTabs.set({"t", "other", "empty"});
  store.applyLoadedContent({{"a", "SELECT 1"}, {"unknown", "ignored"}}, "t");
  EXPECT_EQ(store.cells("t")[0].source, "SELECT 1");
  EXPECT_EQ(store.cells("t")[1].source, "kept");
  EXPECT_EQ(store.cells("t").size(), 2);
  store.applyLoadedContent({}, "empty");  // no document: only the mark goes
  EXPECT_EQ(store.contentPendingTabs.get(), QSet<QString>{"other"});
  EXPECT_FALSE(store.documentsByTab->contains("empty"));
  EXPECT_TRUE(store.isPending("other"));
  store.structurePendingTabs.set({"s"});
  EXPECT_TRUE(store.isPending("s"));
  EXPECT_TRUE(store.cells("s").isEmpty());
}

TEST(DocumentStore, DirtyAgainstTheBaseVersionAndNeverWhilePending) {
  DocumentStore store;
  DocumentVersion older;
  older.id = "v1";
  older.number = 1;
  older.cells = {VersionCell{"sql", "SELECT 0", 1, CellDisplayMode::visible}};
  DocumentVersion newer = older;
  newer.id = "v2";
  newer.number = 2;
  // "é" composed in the version, decomposed in the document: the same text.
  newer.cells = {VersionCell{"sql", QString::fromUtf8("SELECT 'caf\u00e9'"), 1, CellDisplayMode::visible}};
  store.versionsByTab.set({{"t", {older, newer}}});
  store.documentsByTab.set(
      {{"t", Document{Document::Role::notebook, {cell("a", 1, QString::fromUtf8("SELECT 'cafe\u0301'"))}}}});

  store.contentPendingTabs.set({"t"});
  store.recheckDirty("t");
  EXPECT_FALSE(store.dirtyByTab->contains("t"));
  store.contentPendingTabs.set({});

  store.recheckDirty("t");  // the newest version is the base when none is named
  EXPECT_FALSE(store.dirtyByTab->contains("t"));
  store.baseVersionIDByTab.set({{"t", "v1"}});
  store.recheckDirty("t");
  EXPECT_TRUE(store.dirtyByTab->value("t"));
  store.baseVersionIDByTab.set({{"t", "deleted"}});
  store.recheckDirty("t");
  EXPECT_FALSE(store.dirtyByTab->value("t", true));
}

TEST(NotebookRunOptions, StoredFormRoundTripsAndRequiresBothFlags) {
  const NotebookRunOptions chosen{true, QStringList{"a", "b"}, false};
  EXPECT_EQ(NotebookRunOptions::fromJSON(chosen.jsonString()), chosen);
  EXPECT_EQ(NotebookRunOptions{}.jsonString(), R"({"stopOnError":false,"runNeededOnly":false})");
  EXPECT_EQ(NotebookRunOptions::fromJSON(R"({"stopOnError":true,"runNeededOnly":true,"selected":null})"),
            (NotebookRunOptions{true, std::nullopt, true}));
  for (const char* text : {R"({"runNeededOnly":true})", R"({"stopOnError":1,"runNeededOnly":true})",
                           R"({"stopOnError":true,"runNeededOnly":true,"selected":[1]})", "not json"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(NotebookRunOptions::fromJSON(text));
  }
}

}  // namespace
}  // namespace Wendrift
