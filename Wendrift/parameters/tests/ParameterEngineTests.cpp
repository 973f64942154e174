#include <gtest/gtest.h>

#include <QUuid>

#include <WendriftTest/PostgresTestServer.h>

#include "activity/ActivityLog.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "results/tests/ResultsTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

QString newTabID() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A model over the manual executor whose results engines are real DuckDB databases; work on the
// engines' threads posts back to the executor, which the test runs until a task has ended.
class EngineFixture : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    model->analysisStore().setResultsDiskRoot(QString::fromStdString((dir / "engines").string()));
  }
  void TearDown() override {
    for (const QString& tab : opened) wait(model->analysisStore().closeEngines(tab));
    ModelFixture::TearDown();
  }

  template <class T>
  T wait(const WendriftKit::Task<T>& task) {
    EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }, 60s));
    return task.result();
  }
  void drainLiveWrites(const QString& tab) {
    EXPECT_TRUE(executor.runUntil([&] { return !documents().paramLiveWriteChain.isBusy(tab); }, 60s));
  }
  std::shared_ptr<AnalysisEngine> engine(const QString& tab) {
    opened.insert(tab);
    return wait(model->analysisStore().engineForTab(tab));
  }
  std::vector<Duck::TextRow> rows(const QString& tab, const QString& sql) {
    auto e = engine(tab);
    return ResultsTest::onEngine(*e, [e, sql] { return e->connection().query(sql).textRows(); });
  }
  void exec(const QString& tab, const QString& sql) {
    auto e = engine(tab);
    ResultsTest::onEngine(*e, [e, sql] { e->connection().execute(sql); });
  }
  DocumentStore& documents() { return model->documentStore(); }

  QSet<QString> opened;
};

QStringList texts(const std::vector<Duck::TextRow>& rows) {
  QStringList out;
  for (const auto& row : rows) {
    QStringList cells;
    for (const auto& cell : row) cells.append(cell.value_or("NULL"));
    out.append(cells.join(u'|'));
  }
  return out;
}

TEST_F(EngineFixture, LiveValuesAreMirroredInOrderAndComeBackAfterAReopen) {
  const QString tab = newTabID();
  documents().setLiveValue(QStringList{"first"}, "it's", tab, false);
  documents().setLiveValue(QStringList{"a'b", "c"}, "it's", tab, false);
  documents().setLiveValue(QStringList{}, "empty", tab, false);
  documents().setLiveValue(QStringList{"x"}, "gone", tab, false);
  documents().setLiveValue(std::nullopt, "gone", tab, false);
  drainLiveWrites(tab);
  EXPECT_EQ(texts(rows(tab, "SELECT name, CAST(ord AS VARCHAR), value FROM __param_live ORDER BY name, ord")),
            (QStringList{"it's|0|a'b", "it's|1|c"}));

  // A relaunch: the engine is opened again from its file, and memory starts empty but for one
  // value set since, which wins.
  wait(model->analysisStore().closeEngines(tab));
  documents().liveParameterValuesByTab.set({{tab, {{"empty", {"set since"}}}}});
  engine(tab);
  wait(documents().restoreLiveValues(tab));
  EXPECT_EQ(documents().liveParameterValuesByTab->value(tab),
            (QHash<QString, QStringList>{{"it's", {"a'b", "c"}}, {"empty", {"set since"}}}));

  wait(documents().clearLiveValueTable(tab));
  EXPECT_TRUE(rows(tab, "SELECT * FROM __param_live").empty());

  // Tables dropped behind the app's back are made again by the next write.
  exec(tab, "DROP VIEW __param_live");
  exec(tab, "DROP TABLE __param_live_chunks");
  documents().setLiveValue(QStringList{"again"}, "it's", tab, false);
  drainLiveWrites(tab);
  EXPECT_EQ(texts(rows(tab, "SELECT name, CAST(ord AS VARCHAR), value FROM __param_live ORDER BY name, ord")),
            QStringList{"it's|0|again"});
}

QStringList numberedList(qsizetype size, const QString& prefix) {
  QStringList list;
  for (qsizetype i = 0; i < size; ++i) list.append(prefix + QString::number(i));
  return list;
}

// Each write touches only the rows that differ from the last one; the table must still read as
// the whole list after every step, whatever moved, and leave other names alone.
TEST_F(EngineFixture, LiveValueRowsFollowEveryKindOfChange) {
  const QString tab = newTabID();
  constexpr qsizetype chunk = DocumentStore::liveValueChunkSize;
  documents().setLiveValue(QStringList{"keep"}, "other", tab, false);
  // Lists held by several rows: changes inside one row, across a row's end, and ones that move
  // every later position.
  const QStringList longList = numberedList(3 * chunk + 9, "e");
  auto changed = [&](QStringList list, std::initializer_list<qsizetype> at) {
    for (qsizetype i : at) list[i] = QStringLiteral("changed %1").arg(i);
    return list;
  };
  QStringList withoutFirst = longList;
  withoutFirst.removeFirst();
  QStringList withFront = longList;
  withFront.prepend("front");
  const QList<QStringList> steps = {
      {"a", "b", "c", "d"},
      {"a", "b", "c", "d"},            // nothing changed
      {"a", "X", "c", "d"},            // one in the middle
      {"a", "X", "Y", "Z"},            // the tail
      {"a", "Y", "Z"},                 // one taken out: the rest move up
      {"new", "a", "Y", "Z"},          // one put in front: every position moves
      {"new", "a", "Y", "Z", "e", "f"}, // grown at the end
      {"new", "a"},                    // cut short
      {},
      {"p", "q"},
      {"r", "s"},                      // every element replaced
      longList,
      changed(longList, {chunk + 5}),
      changed(longList, {0}),
      changed(longList, {chunk - 1}),
      changed(longList, {3 * chunk + 8}),
      changed(longList, {2 * chunk - 1, 2 * chunk}),
      withoutFirst,
      withFront,
      longList + numberedList(chunk + 1, "more"),
      longList.first(2 * chunk),
      longList.first(2 * chunk - 1),
      numberedList(3 * chunk, "all new"),
      {},
  };
  for (const QStringList& list : steps) {
    documents().setLiveValue(list, "it", tab, false);
    drainLiveWrites(tab);
    QStringList expected;
    for (qsizetype i = 0; i < list.size(); ++i) expected.append(QStringLiteral("%1|%2").arg(i).arg(list[i]));
    EXPECT_EQ(texts(rows(tab, "SELECT CAST(ord AS VARCHAR), value FROM __param_live WHERE name = 'it' ORDER BY ord")),
              expected)
        << list.size() << " elements from " << list.value(0).toStdString();
  }
  EXPECT_EQ(texts(rows(tab, "SELECT value FROM __param_live WHERE name = 'other'")), QStringList{"keep"});
}

// The rows the app last wrote are not trusted past a clear of the table, a reopened engine or
// rows changed behind its back: the next write still leaves exactly the list.
TEST_F(EngineFixture, LiveValueRowsComeRightAfterTheTableChangedUnderThem) {
  const QString tab = newTabID();
  auto set = [&](const QStringList& list) {
    documents().setLiveValue(list, "it", tab, false);
    drainLiveWrites(tab);
  };
  auto table = [&] { return texts(rows(tab, "SELECT value FROM __param_live WHERE name = 'it' ORDER BY ord")); };

  set({"a"});
  documents().enqueueLiveValueWrite(tab, [tab](DocumentStore& store) { return store.clearLiveValueTable(tab); });
  set({"a", "b"});
  EXPECT_EQ(table(), (QStringList{"a", "b"}));

  // Reopened with a row gone that the next change would not rewrite.
  constexpr qsizetype chunk = DocumentStore::liveValueChunkSize;
  QStringList list = numberedList(2 * chunk, "r");
  set(list);
  wait(model->analysisStore().closeEngines(tab));
  exec(tab, "DELETE FROM __param_live_chunks WHERE first = 0");
  list[chunk] = "R";
  set(list);
  EXPECT_EQ(table(), list);

  // Rows of a list held by three: the one the next change rewrites is gone, then the others.
  list = numberedList(3 * chunk, "e");
  set(list);
  exec(tab, QStringLiteral("DELETE FROM __param_live_chunks WHERE first = %1").arg(chunk));
  list[chunk + 1] = "X";
  set(list);
  EXPECT_EQ(table(), list);

  exec(tab, QStringLiteral("DELETE FROM __param_live_chunks WHERE first <> %1").arg(chunk));
  list[chunk + 2] = "Y";
  list[2 * chunk + 2] = "Z";
  set(list);
  EXPECT_EQ(table(), list);

  // What a relaunch reads back is the last list written.
  wait(model->analysisStore().closeEngines(tab));
  documents().liveParameterValuesByTab.set({});
  engine(tab);
  wait(documents().restoreLiveValues(tab));
  EXPECT_EQ(documents().liveParameterValuesByTab->value(tab), (QHash<QString, QStringList>{{"it", list}}));
}

// A results file written when "__param_live" was a table of one row per element: its values come
// back as they are, and the first write moves every name's rows into the chunks in one go.
TEST_F(EngineFixture, LiveValuesOfAnOlderFileComeBackAndMoveWithTheFirstWrite) {
  const QString tab = newTabID();
  constexpr qsizetype chunk = DocumentStore::liveValueChunkSize;
  exec(tab, "CREATE TABLE __param_live (name VARCHAR, ord BIGINT, value VARCHAR)");
  exec(tab, "INSERT INTO __param_live VALUES ('old', 2, 'c'), ('old', 0, 'a'), ('old', 1, NULL)");
  exec(tab, QStringLiteral("INSERT INTO __param_live SELECT 'long', i, 'e' || i FROM range(%1) AS t(i)").arg(chunk + 3));
  const QHash<QString, QStringList> older{{"old", {"a", "", "c"}}, {"long", numberedList(chunk + 3, "e")}};
  auto relaunch = [&] {
    wait(model->analysisStore().closeEngines(tab));
    documents().liveParameterValuesByTab.set({});
    engine(tab);
    wait(documents().restoreLiveValues(tab));
    return documents().liveParameterValuesByTab->value(tab);
  };
  EXPECT_EQ(relaunch(), older);

  documents().setLiveValue(QStringList{"new"}, "it", tab, false);
  drainLiveWrites(tab);
  EXPECT_EQ(texts(rows(tab, "SELECT table_type FROM information_schema.tables WHERE table_name = '__param_live'")),
            QStringList{"VIEW"});
  QStringList expected;
  for (const QString& name : {QStringLiteral("it"), QStringLiteral("long"), QStringLiteral("old")}) {
    const QStringList list = name == "it" ? QStringList{"new"} : older.value(name);
    for (qsizetype i = 0; i < list.size(); ++i) expected.append(QStringLiteral("%1|%2|%3").arg(name).arg(i).arg(list[i]));
  }
  EXPECT_EQ(texts(rows(tab, "SELECT name, CAST(ord AS VARCHAR), value FROM __param_live ORDER BY name, ord")), expected);
  QHash<QString, QStringList> all = older;
  all.insert("it", {"new"});
  EXPECT_EQ(relaunch(), all);
}

DocumentParameter queryParameter(const QString& sql) {
  DocumentParameter p{"p1", "region", ParamType::multiSelect, {}, {}};
  p.config.optionSource = ParamConfig::OptionSource::query;
  p.config.querySQL = sql;
  return p;
}

class OptionCache : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    tab = newTabID();
    Connection c = ModelTest::connection("c1");
    model->connectionsService().connections.set({c});
    layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab(tab, TabKind::query, "c1")}}}, "p", {{"p", tab}});
    parameter = queryParameter("  SELECT region FROM r\n");
    key = *model->parametersService().parameterOptionsCacheKey(parameter, tab);
  }
  std::int64_t store(const QString& raw, const QStringList& values, std::int64_t ttl = 300) {
    exec(tab, "CREATE TABLE \"" + raw + "\" (v VARCHAR, other INTEGER)");
    for (const QString& value : values) {
      exec(tab, value == "NULL" ? "INSERT INTO \"" + raw + "\" VALUES (NULL, 1)"
                                : "INSERT INTO \"" + raw + "\" VALUES ('" + QString(value).replace("'", "''") + "', 1)");
    }
    return wait(model->parametersService().cacheParameterOptions(raw, key, tab, ttl));
  }
  QStringList page(const QString& search, std::int64_t offset = 0, std::int64_t limit = 100) {
    return wait(model->parametersService().parameterOptionsPage(tab, parameter, search, offset, limit));
  }

  QString tab;
  DocumentParameter parameter;
  QString key;
};

TEST_F(OptionCache, StoresNonEmptyValuesInOrderAndPagesThem) {
  EXPECT_EQ(key, "c1" + QString(QChar(1)) + "SELECT region FROM r");
  EXPECT_EQ(store("raw1", {"b", "NULL", "", "a", "b", "it's", "abc", "a_c"}), 6);
  EXPECT_TRUE(rows(tab, "SELECT * FROM duckdb_tables() WHERE table_name = 'raw1'").empty());
  EXPECT_EQ(texts(rows(tab, "SELECT CAST(ord AS VARCHAR), value FROM __param_options ORDER BY ord")),
            (QStringList{"0|b", "1|a", "2|b", "3|it's", "4|abc", "5|a_c"}));
  EXPECT_EQ(page(""), (QStringList{"b", "a", "b", "it's", "abc", "a_c"}));
  EXPECT_EQ(page("", 2, 2), (QStringList{"b", "it's"}));
  EXPECT_EQ(page("", 4, std::numeric_limits<std::int64_t>::max()), (QStringList{"abc", "a_c"}));
  EXPECT_TRUE(page("", 2, 0).isEmpty());
  EXPECT_TRUE(page("", 6).isEmpty());
  EXPECT_EQ(page("b", 1, 5), (QStringList{"b", "abc"}));
  EXPECT_EQ(page("'"), QStringList{"it's"});
  EXPECT_EQ(page(" A_C "), (QStringList{"abc", "a_c"}));
  EXPECT_EQ(page("   "), page(""));
  EXPECT_EQ(wait(model->parametersService().parameterOptionsCount(tab, parameter, "b")), 3);
  // Another parameter of the same connection and query text shares the list.
  EXPECT_EQ(wait(model->parametersService().parameterOptionsCount(tab, queryParameter("SELECT region FROM r"), "")), 6);
}

// Every list numbers its options from 0 in one shared table: a page holds its own list's options
// only, and follows the list when it is replaced or its table is made anew.
TEST_F(OptionCache, PagesKeepToTheirListAsListsChange) {
  const DocumentParameter other = queryParameter("SELECT other FROM r");
  const QString otherKey = *model->parametersService().parameterOptionsCacheKey(other, tab);
  store("raw1", {"a1", "a2", "a3"});
  exec(tab, "CREATE TABLE raw2 (v VARCHAR)");
  exec(tab, "INSERT INTO raw2 VALUES ('b1'), ('b2')");
  EXPECT_EQ(wait(model->parametersService().cacheParameterOptions("raw2", otherKey, tab, 300)), 2);
  auto otherPage = [&](std::int64_t offset) {
    return wait(model->parametersService().parameterOptionsPage(tab, other, "", offset, 2));
  };
  EXPECT_EQ(page("", 1, 2), (QStringList{"a2", "a3"}));
  EXPECT_EQ(otherPage(0), (QStringList{"b1", "b2"}));
  EXPECT_TRUE(otherPage(2).isEmpty());
  store("raw3", {"c1", "c2"});
  EXPECT_EQ(page("", 1, 2), QStringList{"c2"});
  EXPECT_EQ(otherPage(1), QStringList{"b2"});
  exec(tab, "DROP TABLE __param_options");
  EXPECT_TRUE(page("").isEmpty());
  EXPECT_EQ(wait(model->parametersService().parameterOptionsCount(tab, parameter, "")), 0);
  store("raw4", {"d1"});
  EXPECT_EQ(page(""), QStringList{"d1"});
  EXPECT_EQ(wait(model->parametersService().parameterOptionsCount(tab, parameter, "")), 1);
}

TEST_F(OptionCache, FreshnessFollowsTheLifetime) {
  EXPECT_FALSE(wait(model->parametersService().parameterOptionsAreFresh(key, tab)));
  store("raw1", {"a"}, 300);
  EXPECT_TRUE(wait(model->parametersService().parameterOptionsAreFresh(key, tab)));
  clock->setWallTime(clock->wallNow() + 301s);
  EXPECT_FALSE(wait(model->parametersService().parameterOptionsAreFresh(key, tab)));
  store("raw2", {"a"}, 0);
  EXPECT_FALSE(wait(model->parametersService().parameterOptionsAreFresh(key, tab)));
  store("raw3", {"a"}, std::numeric_limits<std::int64_t>::max());
  clock->setWallTime(clock->wallNow() + 24h * 365 * 100);
  EXPECT_TRUE(wait(model->parametersService().parameterOptionsAreFresh(key, tab)));
}

TEST_F(OptionCache, AFailedStoreKeepsTheOldListAndItsFreshness) {
  store("raw1", {"old"}, 300);
  // A raw table that does not exist: nothing of the key changes, and the failure is reported.
  const auto failed = model->parametersService().cacheParameterOptions("missing", key, tab, 0);
  EXPECT_TRUE(executor.runUntil([&] { return failed.isDone(); }, 60s));
  EXPECT_TRUE(failed.error());
  EXPECT_EQ(page(""), QStringList{"old"});
  EXPECT_TRUE(wait(model->parametersService().parameterOptionsAreFresh(key, tab)));
}

TEST_F(OptionCache, InlineOptionsAndMissingKeys) {
  DocumentParameter inlineParameter{"p2", "size", ParamType::singleSelect, {}, {}};
  inlineParameter.config.csvValues = "Small\n Large \n\nx large";
  EXPECT_EQ(wait(model->parametersService().parameterOptionsPage(tab, inlineParameter, " ", 0, 10)), QStringList{"x large"});
  EXPECT_EQ(wait(model->parametersService().parameterOptionsPage(tab, inlineParameter, "LARGE", 1, 10)), QStringList{"x large"});
  EXPECT_EQ(wait(model->parametersService().parameterOptionsCount(tab, inlineParameter, "")), 3);
  model->connectionsService().connections.set({});
  EXPECT_FALSE(model->parametersService().parameterOptionsCacheKey(parameter, tab));
  EXPECT_TRUE(page("").isEmpty());
  EXPECT_EQ(wait(model->parametersService().parameterOptionsCount(tab, parameter, "")), 0);
}

TEST_F(OptionCache, PruningDropsKeysNoParameterUses) {
  store("raw1", {"a"});
  documents().parametersByTab.set({{tab, {parameter}}});
  wait(model->parametersService().pruneParameterOptionCaches(tab));
  EXPECT_EQ(page(""), QStringList{"a"});
  documents().parametersByTab.set({{tab, {queryParameter("SELECT other FROM r")}}});
  wait(model->parametersService().pruneParameterOptionCaches(tab));
  EXPECT_TRUE(rows(tab, "SELECT * FROM __param_options").empty());
  EXPECT_TRUE(rows(tab, "SELECT * FROM __param_options_meta").empty());
}

}  // namespace
}  // namespace Wendrift
