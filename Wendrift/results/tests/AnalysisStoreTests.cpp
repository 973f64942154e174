#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <QProcess>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <set>
#include <future>

#include <WendriftKit/Clock.h>

#include "ResultsTestSupport.h"
#include "results/AnalysisStore.h"

namespace Wendrift {
namespace {

using namespace ResultsTest;

const QString kTab = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B");
const QString kOther = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5C");

QString scalar(AnalysisEngine& engine, const QString& sql) {
  return onEngine(engine, [&] { return engine.query(sql).rows.value(0).value(0); });
}

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

class Store : public OnManualMain {
 protected:
  Store() { store.setResultsDiskRoot(root); }
  QString file(const QString& tab) const { return root + "/" + tab + ".duckdb"; }
  // Lets every released engine let go of its file.
  void settle() {
    AnalysisEngine::waitUntilReleased(file(kTab));
    AnalysisEngine::waitUntilReleased(file(kOther));
  }

  QString base = tempFolder("store");
  QString root = base + "/engines";
  WendriftKit::ManualClock clock;
  AnalysisStore store{clock};
};

TEST_F(Store, OverlappingOpensShareOneEngine) {
  auto first = store.engineForTab(kTab);
  auto second = store.persistedEngine(kTab);
  EXPECT_TRUE(store.isOpening(kTab));
  const auto a = await(first);
  const auto b = await(second);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(store.analysisEngineByTab().value(kTab), a);
  EXPECT_EQ(a->filePath(), file(kTab));
  EXPECT_EQ(await(store.engineForTab(kTab)), a);
  EXPECT_FALSE(store.isOpening(kTab));
}

TEST_F(Store, PersistedEngineOpensOnlyAnExistingFile) {
  EXPECT_EQ(await(store.persistedEngine(kTab)), nullptr);
  EXPECT_FALSE(fileExists(file(kTab)));
  auto engine = await(store.engineForTab(kTab));
  onEngine(*engine, [&] { engine->execute("CREATE TABLE kept AS SELECT 42 AS v"); });
  await(store.closeEngines(kTab));
  engine.reset();
  settle();
  auto again = await(store.persistedEngine(kTab));
  ASSERT_TRUE(again);
  EXPECT_EQ(scalar(*again, "SELECT v FROM kept"), "42");
}

TEST_F(Store, ClosingDuringAnOpenStoresNothingAndClearingLeavesNoFile) {
  auto opening = store.engineForTab(kTab);
  auto closing = store.closeEngines(kTab);
  EXPECT_EQ(await(opening), nullptr);
  await(closing);
  EXPECT_FALSE(store.analysisEngineByTab().contains(kTab));

  auto reopening = store.engineForTab(kTab);
  auto clearing = store.clearResults(kTab);
  EXPECT_EQ(await(reopening), nullptr);
  await(clearing);
  settle();
  EXPECT_FALSE(store.analysisEngineByTab().contains(kTab));
  EXPECT_FALSE(fileExists(file(kTab)));
  EXPECT_FALSE(fileExists(file(kTab) + ".wal"));

  auto forgotten = store.engineForTab(kOther);
  store.forgetTab(kOther);
  EXPECT_EQ(await(forgotten), nullptr);
  EXPECT_TRUE(store.analysisEngineByTab().isEmpty());
}

TEST_F(Store, UnopenableFilesAreSetAsideAndAForeignLogIsNotReplayed) {
  QDir().mkpath(root);
  {
    QFile garbage(file(kTab));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, 'x'));
  }
  // A log that belongs to another database is not replayed into this one: it goes, and the file
  // opens as it was last checkpointed.
  {
    auto donor = openEngine(base + "/donor.duckdb");
    onEngine(*donor, [&] {
      donor->execute("CREATE TABLE d AS SELECT * FROM range(10) r(i)");
      donor->execute("CHECKPOINT");
      donor->execute("SET checkpoint_threshold = '1TB'");
      donor->execute("INSERT INTO d SELECT * FROM range(10)");
    });
    auto fresh = openEngine(file(kOther));
    onEngine(*fresh, [&] { fresh->execute("CREATE TABLE mine AS SELECT 1 AS x"); });
    fresh.reset();
    AnalysisEngine::waitUntilReleased(file(kOther));
    std::filesystem::copy_file((base + "/donor.duckdb.wal").toStdString(), (file(kOther) + ".wal").toStdString());
  }
  const std::pair<QString, const char*> tabs[] = {{kTab, ""}, {kOther, "mine"}};
  for (const auto& [tab, tables] : tabs) {
    SCOPED_TRACE(tab.toStdString());
    auto engine = await(store.engineForTab(tab));
    ASSERT_TRUE(engine);
    EXPECT_EQ(scalar(*engine, "SELECT coalesce(string_agg(table_name, ','), '') FROM information_schema.tables "
                              "WHERE table_name <> '__results'"),
              tables);
  }
  settle();
  const QStringList names = entries(root);
  EXPECT_EQ(names.filter(QRegularExpression("^" + kTab + "\\.duckdb\\.unreadable-[0-9TZ]+$")).size(), 1);
  EXPECT_TRUE(names.filter(QRegularExpression("^" + kOther + "\\.duckdb\\.")).isEmpty()) << names.join(' ').toStdString();
}

// An open on a full disk can leave a results file of no bytes; setting such a file aside keeps
// nothing, and each later open would add another copy of nothing.
TEST_F(Store, AnEmptyResultsFileIsRemovedNotSetAside) {
  QDir().mkpath(root);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    QFile(file(kTab)).open(QIODevice::WriteOnly);
    ASSERT_EQ(QFileInfo(file(kTab)).size(), 0);
    auto engine = await(store.engineForTab(kTab));
    ASSERT_TRUE(engine);
    EXPECT_EQ(scalar(*engine, "SELECT 42"), "42");
    await(store.closeEngines(kTab));
    engine.reset();
    settle();
    QFile::remove(file(kTab));
    QFile::remove(file(kTab) + ".wal");
  }
  EXPECT_TRUE(entries(root).filter("unreadable").isEmpty()) << entries(root).join(' ').toStdString();
}

// A log of the older storage format names no database, and DuckDB replays any such log into any
// file: it is never replayed, whether beside a current file (it cannot be the file's own) or beside
// a file of the older format (it cannot be told from another database's). The first open rewrites
// an older file in the current format, whose logs DuckDB checks, keeping what it held.
TEST_F(Store, ALogThatNamesNoDatabaseIsNeverReplayedAndOlderFilesAreRewritten) {
  QDir().mkpath(root);
  const QString older = base + "/older.duckdb";
  {
    auto writer = openEngine();
    onEngine(*writer, [&] {
      writer->execute("ATTACH '" + older + "' AS older (STORAGE_VERSION 'v1.0.0')");
      writer->execute("CREATE TABLE older.mine AS SELECT 1 AS x");
      writer->execute("CHECKPOINT older");
      writer->execute("SET checkpoint_threshold = '1TB'");
      writer->execute("CREATE TABLE older.logged AS SELECT 2 AS y");
    });
    ASSERT_TRUE(fileExists(older + ".wal"));
    auto current = openEngine(file(kTab));
    onEngine(*current, [&] { current->execute("CREATE TABLE mine AS SELECT 1 AS x"); });
    current.reset();
    AnalysisEngine::waitUntilReleased(file(kTab));
    // Beside a current file, and as the log of a file of the older format.
    std::filesystem::copy_file(older.toStdString() + ".wal", file(kTab).toStdString() + ".wal");
    std::filesystem::copy_file(older.toStdString(), file(kOther).toStdString());
    std::filesystem::copy_file(older.toStdString() + ".wal", file(kOther).toStdString() + ".wal");
  }
  const auto storageVersion = [](const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray header = f.read(20);
    return header.size() == 20 ? std::uint8_t(header[12]) : 0;
  };
  ASSERT_LT(storageVersion(file(kOther)), 67);
  for (const QString& tab : {kTab, kOther}) {
    SCOPED_TRACE(tab.toStdString());
    auto engine = await(store.engineForTab(tab));
    ASSERT_TRUE(engine);
    EXPECT_EQ(scalar(*engine, "SELECT string_agg(table_name, ',') FROM information_schema.tables "
                              "WHERE table_name <> '__results'"),
              "mine");
    EXPECT_EQ(scalar(*engine, "SELECT x FROM mine"), "1");
    await(store.closeEngines(tab));
    engine.reset();
    settle();
    EXPECT_GE(storageVersion(file(tab)), 67);
  }
  EXPECT_EQ(entries(root), (QStringList{file(kTab), file(kOther)}.replaceInStrings(root + "/", "")));
}

TEST_F(Store, TabIDsOfAnotherFormTouchNoPath) {
  // A trailing line feed after a well-formed id is no id either.
  for (const QString& tab : {QStringLiteral("../x"), QString(), QStringLiteral("a/b"), kTab + QLatin1Char('\n')}) {
    SCOPED_TRACE(tab.toStdString());
    EXPECT_EQ(store.resultsFilePath(tab), std::nullopt);
    auto engine = await(store.engineForTab(tab));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->filePath(), std::nullopt);
    await(store.clearResults(tab));
  }
  EXPECT_FALSE(QDir(root).exists());
  EXPECT_EQ(entries(base), QStringList());
}

TEST_F(Store, LimitsFiguresAndLastUse) {
  store.setEngineMemoryLimitBytes(3000000);
  store.setEngineTempLimitBytes(0);
  auto results = await(store.engineForTab(kTab));
  clock.advance(std::chrono::seconds(1));
  auto assistant = await(store.aiEngineForTab(kOther));
  ASSERT_TRUE(results && assistant);
  EXPECT_EQ(await(store.aiEngineForTab(kOther)), assistant);
  EXPECT_EQ(scalar(*results, "SELECT current_setting('max_memory')"), "2.0 MiB");
  store.setEngineMemoryLimitBytes(4294967296LL);
  await(store.applyLimits());
  EXPECT_EQ(scalar(*results, "SELECT current_setting('max_memory')"), "4.0 GiB");
  // The assistant engine's configuration is locked as it was opened.
  EXPECT_EQ(scalar(*assistant, "SELECT current_setting('max_memory')"), "2.0 MiB");
  const auto memory = await(store.memoryBytesByTab());
  EXPECT_EQ(QSet<QString>(memory.keyBegin(), memory.keyEnd()), (QSet<QString>{kTab, kOther}));
  EXPECT_TRUE(store.lastUsedEarlier(kTab, kOther));
  EXPECT_FALSE(store.lastUsedEarlier(kOther, kTab));
  EXPECT_FALSE(store.lastUsedEarlier("never", "also never"));
  EXPECT_TRUE(store.lastUsedEarlier("never", kTab));
}

TEST_F(Store, MemoryPollDoesNotWaitForABusyEngine) {
  auto engine = await(store.engineForTab(kTab));
  onEngine(*engine, [&] { engine->execute("CREATE TABLE t AS SELECT * FROM range(100000) r(i)"); });
  // The engine executor is held (as by an ingest) until the poll has answered.
  std::promise<void> polled;
  std::shared_future<void> answered = polled.get_future().share();
  std::promise<void> holding;
  engine->executor().post([answered, &holding] {
    holding.set_value();
    answered.wait_for(std::chrono::seconds(30));
  });
  holding.get_future().wait();
  const auto memory = await(store.memoryBytesByTab());
  const auto spilled = await(store.tempFileBytesByTab());
  polled.set_value();
  EXPECT_GT(memory.value(kTab), 0);
  EXPECT_TRUE(spilled.contains(kTab));
}

// A file whose strings a streamed ingest stored lightly is rewritten by the compaction though it
// has no free blocks: smaller, the same rows, no longer marked.
TEST_F(Store, CompactionCompressesStringsStoredLightly) {
  auto engine = await(store.engineForTab(kTab));
  const std::vector<DuckColumnType> types{DuckColumnType::bigint(), DuckColumnType::varchar()};
  onEngine(*engine, [&] {
    engine->beginIngest({{"i", types[0]}, {"s", types[1]}}, "streamed");
    // Past a row group, which DuckDB writes to the file as the ingest goes.
    for (int from = 0; from < 140000; from += 2048) {
      DuckBatch batch(types);
      for (int i = from; i < from + 2048; ++i) {
        const QByteArray text = QStringLiteral("row %1 of a result streamed in").arg(i).toUtf8();
        batch.appendBigint(0, i);
        batch.appendText(1, text.constData(), std::size_t(text.size()));
        batch.endRow();
      }
      engine->appendRows(batch, "streamed");
    }
    engine->finishIngest("streamed");
  });
  const QString digest = "SELECT count(*) || '/' || sum(hash(i, s)) FROM streamed";
  const QString rows = scalar(*engine, digest);
  EXPECT_TRUE(onEngine(*engine, [&] { return engine->lightlyCompressed(); }));
  await(store.closeEngines(kTab));
  engine.reset();
  settle();
  const auto before = std::filesystem::file_size(file(kTab).toStdString());
  store.compactionFloorBytes.set(1);
  store.compactionFreeFraction.set(1.0);
  await(store.compactResultsFile(kTab));
  settle();
  EXPECT_LT(double(std::filesystem::file_size(file(kTab).toStdString())), double(before) * 0.8);
  auto reopened = await(store.engineForTab(kTab));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(scalar(*reopened, digest), rows);
  EXPECT_FALSE(onEngine(*reopened, [&] { return reopened->lightlyCompressed(); }));
}

TEST_F(Store, CompactionRewritesALargeFileWithFreeBlocks) {
  auto engine = await(store.engineForTab(kTab));
  onEngine(*engine, [&] {
    engine->execute("CREATE TABLE big AS SELECT i, md5(CAST(i AS VARCHAR)) AS h FROM range(300000) r(i)");
    engine->execute("CREATE TABLE small AS SELECT 7 AS v");
    engine->execute("CHECKPOINT");
    engine->execute("DROP TABLE big");
    engine->execute("CHECKPOINT");
  });
  // Never while the engine is open.
  store.compactionFloorBytes.set(1);
  await(store.compactResultsFile(kTab));
  await(store.closeEngines(kTab));
  engine.reset();
  settle();
  const auto before = std::filesystem::file_size(file(kTab).toStdString());
  // Too small for the floor: untouched.
  store.compactionFloorBytes.set(std::int64_t(before) + 1);
  await(store.compactResultsFile(kTab));
  settle();
  EXPECT_EQ(std::filesystem::file_size(file(kTab).toStdString()), before);

  store.compactionFloorBytes.set(std::int64_t(before));
  // A work file left by an earlier failed swap goes first.
  QFile(file(kTab) + ".compacting").open(QIODevice::WriteOnly);
  auto compaction = store.compactResultsFile(kTab);
  EXPECT_TRUE(store.compactingFiles().contains(kTab));
  EXPECT_EQ(await(store.engineForTab(kTab)), nullptr);
  await(compaction);
  settle();
  EXPECT_FALSE(store.compactingFiles().contains(kTab));
  EXPECT_LT(std::filesystem::file_size(file(kTab).toStdString()), before);
  EXPECT_EQ(entries(root), QStringList{kTab + ".duckdb"});
  auto reopened = await(store.engineForTab(kTab));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(scalar(*reopened, "SELECT v FROM small"), "7");
}


QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The file's main header claims storage version 999, with its checksum made to match, as a file
// written by a newer DuckDB would.
QByteArray withNewerVersion(QByteArray bytes) {
  const auto put = [&](int at, std::uint64_t value) { std::memcpy(bytes.data() + at, &value, 8); };
  put(12, 999);
  std::uint64_t sum = 5381;
  for (int at = 8; at + 8 <= 4096; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.constData() + at, 8);
    sum ^= word * 0xbf58476d1ce4e5b9ULL;
  }
  put(0, sum);
  return bytes;
}

// The immutable attribute: even root cannot open the file for writing. False where the file
// system has no such attribute.
bool setImmutable(const QString& path, bool on) {
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// The lowest descriptor number not in use: a limit of it leaves no descriptor to open.
int lowestFreeDescriptor() {
  std::set<int> used;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    used.insert(std::stoi(entry.path().filename().string()));
  }
  int n = 0;
  while (used.count(n) && ::fcntl(n, F_GETFD) != -1) ++n;
  return n;
}

// A healthy file that DuckDB refuses for a passing reason stays byte for byte: the tab gets an
// engine in memory and says why, and once the cause is gone the file opens with its tables.
TEST_F(Store, HealthyFilesRefusedForAPassingReasonStayWhereTheyAre) {
  {
    auto engine = await(store.engineForTab(kTab));
    ASSERT_TRUE(engine);
    onEngine(*engine, [&] { engine->execute("CREATE TABLE kept AS SELECT 42 AS v"); });
    await(store.closeEngines(kTab));
  }
  settle();
  const QByteArray healthy = readAll(file(kTab));
  QProcess holder;
  rlimit limits{};
  ::getrlimit(RLIMIT_NOFILE, &limits);
  const rlim_t softLimit = limits.rlim_cur;
  struct Cause {
    const char* name;
    std::function<bool()> start;  // false: not possible here (said, and passed over)
    std::function<void()> end;
    QString sentence;
  };
  const std::vector<Cause> causes = {
      {"a file that cannot be opened for writing", [&] { return setImmutable(file(kTab), true); },
       [&] { setImmutable(file(kTab), false); },
       QStringLiteral("This tab’s results file can’t be read: Operation not permitted.")},
      {"a second program holding the lock",
       [&] {
         holder.start(QStringLiteral(WENDRIFT_RESULTS_CRASH_CHILD), {QStringLiteral("hold"), file(kTab)});
         return holder.waitForReadyRead(60000) && holder.readLine().startsWith("holding");
       },
       [&] {
         holder.write("go\n");
         holder.waitForFinished(60000);
       },
       QStringLiteral("This tab’s results file is in use by another program.")},
      {"no file handle left",
       [&] {
         rlimit tight = limits;
         tight.rlim_cur = rlim_t(lowestFreeDescriptor());
         return ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
       },
       [&] {
         rlimit back = limits;
         back.rlim_cur = softLimit;
         ::setrlimit(RLIMIT_NOFILE, &back);
       },
       QStringLiteral("This tab’s results file can’t be read: Too many open files.")},
      {"a header of a newer version",
       [&] {
         writeAll(file(kTab), withNewerVersion(healthy));
         return true;
       },
       [&] { writeAll(file(kTab), healthy); },
       QStringLiteral("This tab’s results file was written by a newer version.")},
  };
  for (const Cause& cause : causes) {
    SCOPED_TRACE(cause.name);
    if (!cause.start()) {
      std::cout << "[ passed over ] " << cause.name << ": not possible on this system" << std::endl;
      continue;
    }
    const QByteArray before = readAll(file(kTab));
    auto engine = await(store.engineForTab(kTab));
    const QByteArray after = readAll(file(kTab));
    cause.end();
    if (engine) {
      EXPECT_EQ(engine->filePath(), std::nullopt) << "the tab works in memory meanwhile";
    }
    EXPECT_EQ(store.unopenedFiles->value(kTab), cause.sentence);
    EXPECT_TRUE(after == before) << "the file is left as it was";
    EXPECT_EQ(entries(root).filter("unreadable").size(), 0) << "nothing is set aside";
    await(store.closeEngines(kTab));
    engine.reset();
    auto reopened = await(store.engineForTab(kTab));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->filePath(), file(kTab));
    EXPECT_EQ(scalar(*reopened, "SELECT v FROM kept"), "42");
    EXPECT_FALSE(store.unopenedFiles->contains(kTab));
    await(store.closeEngines(kTab));
    reopened.reset();
    settle();
  }
}

TEST(OpenRefusal, OnlyWhatDuckDBCallsDamagedSetsAFileAside) {
  using R = AnalysisStore::OpenRefusal;
  const std::pair<const char*, R> cases[] = {
      {"IO Error: The file \"x.duckdb\" exists, but it is not a valid DuckDB database file!", R::damaged},
      {"IO Error: Corrupt database file: computed checksum 1 does not match stored checksum 2", R::damaged},
      {"IO Error: Could not read enough bytes from file \"x.duckdb\": attempted to read 3192 bytes", R::damaged},
      {"IO Error: Could not set lock on file \"x.duckdb\": Conflicting lock is held in /bin/x (PID 7).", R::inUse},
      {"IO Error: Trying to read a database file with version number 999, but we can only read versions between 64 "
       "and 67.\nThe database file was created with an newer version of DuckDB.",
       R::newerVersion},
      {"INTERNAL Error: Failure while replaying WAL file \"x.duckdb.wal\": Calling DatabaseManager", R::damaged},
      {"IO Error: Failure while replaying WAL file \"x.duckdb.wal\": WAL does not match database file.", R::foreignLog},
      {"IO Error: Cannot open file \"x.duckdb\": Permission denied", R::other},
      {"IO Error: Cannot open file \"x.duckdb.wal\": Permission denied", R::other},
      {"IO Error: Cannot open file \"/proc/self/cgroup\": Too many open files", R::other},
  };
  for (const auto& [message, refusal] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(AnalysisStore::openRefusal(message), refusal);
  }
  EXPECT_EQ(AnalysisStore::refusalSentence(R::other, "IO Error: Cannot open file \"x.duckdb\": Permission denied"),
            QStringLiteral("This tab’s results file can’t be read: Permission denied."));
}

// A registry edited or damaged outside the app: at open it becomes the expected table again, rows
// of tables that are gone go, and row counts are the tables' own.
TEST_F(Store, RegistriesOfHostileShapesAreMadeWholeAtOpen) {
  struct Case {
    const char* name;
    QStringList setup;
    QList<std::pair<QString, std::int64_t>> expected;
  };
  const QString row = "('query_1_results', 'c', 1, 1, 'select', now()::TIMESTAMP";
  const std::vector<Case> cases = {
      {"a view",
       {"DROP TABLE __results",
        "CREATE VIEW __results AS SELECT 'query_1_results' AS table_name, 'c' AS cell_id, 1 AS cell_index, 1 AS "
        "statement_index, 'select' AS sql, now()::TIMESTAMP AS created_at, NULL::DOUBLE AS duration_ms, 99::BIGINT "
        "AS row_count"},
       {{"query_1_results", 5}}},
      {"a view over a table that is gone",
       {"DROP TABLE __results", "CREATE TABLE t AS SELECT 1 AS a", "CREATE VIEW __results AS SELECT * FROM t",
        "DROP TABLE t"},
       {}},
      {"columns of other types",
       {"DROP TABLE __results", "CREATE TABLE __results (table_name INTEGER, cell_id VARCHAR, x INTEGER NOT NULL)",
        "INSERT INTO __results VALUES (1, 'c', 1)"},
       {}},
      {"rows the tables do not bear out",
       {"INSERT INTO __results VALUES " + row + ", 1.0, 5), ('gone_results', 'c', 1, 2, 's', now()::TIMESTAMP, 1.0, 1),"
        " ('query_2_results', 'c', 1, 3, 's', now()::TIMESTAMP, 1.0, 7), ('__results', 'c', 1, 4, 's', "
        "now()::TIMESTAMP, 1.0, 1)"},
       {{"query_1_results", 5}, {"query_2_results", 3}}},
      {"an older registry",
       {"DROP TABLE __results",
        "CREATE TABLE __results (table_name VARCHAR, cell_id VARCHAR, cell_index INTEGER, statement_index INTEGER, "
        "sql VARCHAR, created_at TIMESTAMP)",
        "INSERT INTO __results VALUES " + row + ")"},
       {{"query_1_results", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = base + "/" + c.name + ".duckdb";
    {
      auto engine = openEngine(path);
      onEngine(*engine, [&] {
        engine->execute("CREATE TABLE query_1_results AS SELECT * FROM range(5)");
        engine->execute("CREATE TABLE query_2_results AS SELECT * FROM range(3)");
        for (const QString& statement : c.setup) engine->execute(statement);
      });
    }
    AnalysisEngine::waitUntilReleased(path);
    auto engine = openEngine(path);
    const auto metas = onEngine(*engine, [&] { return engine->resultMetas(); });
    QList<std::pair<QString, std::int64_t>> got;
    for (const auto& meta : metas) got.append({meta.tableName, meta.rowCount.value_or(-1)});
    EXPECT_EQ(got, c.expected);
    // And a run commits into it.
    onEngine(*engine, [&] {
      engine->beginIngest({{QStringLiteral("i"), DuckColumnType::bigint()}}, "query_9_results__s1");
      engine->appendRows({{DuckValue::integer(1)}}, "query_9_results__s1");
      engine->finishIngest("query_9_results__s1");
      engine->commitResults("query_9_results__s1", "query_9_results", "c9", 9, 1, "select 1", 0.1, 1);
    });
    EXPECT_EQ(onEngine(*engine, [&] { return engine->resultMetas(); }).size(), c.expected.size() + 1);
  }
}

}  // namespace
}  // namespace Wendrift
