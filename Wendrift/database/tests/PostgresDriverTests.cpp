// The driver, the session and the live service against the throwaway server of
// scripts/pg-test-server.sh.
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <tuple>

#include <thread>

#include "DatabaseTestSupport.h"
#include "WendriftTest/ServerSession.h"
#include "WendriftTest/TestEnvironment.h"
#include "database/WithConnectTimeout.h"
#include "database/DBError.h"
#include "database/LiveDatabase.h"
#include "database/PostgresCatalog.h"
#include "database/PostgresDriver.h"
#include "database/PostgresSession.h"
#include "database/SessionDefaults.h"

namespace Wendrift::DatabaseTest {
namespace {

using namespace std::chrono_literals;

QString readFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  return QString::fromUtf8(file.readAll());
}

// The catalog's rows of a fake or of a session's display rows, every cell a text as the server
// prints it ("NULL" for NULL); a row shorter than the columns reads as empty text past its end.
PostgresCatalog::CatalogRows catalogRowsOf(const QueryResult& result) {
  const std::vector<DuckColumnType> types(std::size_t(result.columns.size()), DuckColumnType::varchar());
  DuckBatch batch(types, std::size_t(result.rows.size()));
  for (const QStringList& row : result.rows) {
    for (qsizetype c = 0; c < result.columns.size(); ++c) {
      const QByteArray utf8 = row.value(c).toUtf8();
      batch.appendText(std::size_t(c), utf8.constData(), std::size_t(utf8.size()));
    }
    batch.endRow();
  }
  std::vector<DuckBatch> batches;
  batches.push_back(std::move(batch));
  return PostgresCatalog::CatalogRows(result.columns, std::move(batches));
}

// The first certificate of the system bundle: a real CA that did not sign the test server.
QString wrongCA() {
  QFile file(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QString all = QString::fromUtf8(file.readAll());
  const qsizetype end = all.indexOf(QLatin1String("-----END CERTIFICATE-----"));
  return all.left(end + 25);
}

class Postgres : public TaskFixture {
 protected:
  void SetUp() override {
    WendriftTest::loadPostgresTestServer(server);
    ASSERT_FALSE(HasFatalFailure());
    setConnectTimeoutSeconds(5);
    PostgresDriver::setSystemTrustBundle(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
  }
  ConnectionConfig config(SSLMode mode = SSLMode::require, bool scram = true) const {
    return serverConfig(server, mode, scram);
  }
  QString testCA() const { return readFile(server.caFile); }

  // A plain libpq connection of the test itself, for looking at the server from outside.
  std::string adminScalar(const std::string& sql) { return WendriftTest::ServerSession(server).scalar(sql); }
  // Polls the server, whose sessions announce nothing to a client outside them.
  bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + WendriftTest::patience(limit);
    while (std::chrono::steady_clock::now() < deadline) {
      executor.runUntilIdle();
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return condition();
  }

  // Connects, runs `sql`, closes.
  QueryResult runOnce(const ConnectionConfig& c, const QString& sql, std::vector<SQLValue> binds = {},
                      ResultSink* sink = nullptr, int rowCap = 2000, bool uncapped = false) {
    auto connection = wait(PostgresDriver(c).connect());
    auto result = wait(PostgresDriver::runStatement(connection.get(), sql, std::move(binds), rowCap, uncapped, sink));
    wait(connection->close());
    return result;
  }
  std::exception_ptr connectFailure(const ConnectionConfig& c) {
    auto task = PostgresDriver(c).connect();
    const auto error = failureOf(task);
    if (!error) wait(task.result()->close());
    return error;
  }
  QString sslInUse(const ConnectionConfig& c) {
    const auto result = runOnce(c, QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
    return result.rows.value(0).value(0);
  }

  WendriftTest::PostgresTestServer server;
};

// Collects the messages logged while it lives (from any thread) that `keep` picks.
class LogCapture {
 public:
  using Keep = bool (*)(const QMessageLogContext& context, const QString& message);
  explicit LogCapture(Keep keep) {
    std::lock_guard guard(s_lock);
    s_keep = keep;
    s_lines.clear();
    s_forward = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() { qInstallMessageHandler(s_forward); }
  std::string joined() const {
    std::lock_guard guard(s_lock);
    return s_lines.join(u'\n').toStdString();
  }
  bool contains(const QString& text) const {
    std::lock_guard guard(s_lock);
    return std::any_of(s_lines.cbegin(), s_lines.cend(), [&](const QString& line) { return line.contains(text); });
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
      std::lock_guard guard(s_lock);
      if (s_keep(context, message)) s_lines.append(message);
    }
    if (s_forward) s_forward(type, context, message);
  }
  inline static QtMessageHandler s_forward = nullptr;
  inline static std::mutex s_lock;
  inline static QStringList s_lines;
  inline static Keep s_keep = nullptr;
};

// The runtime's reports of tasks that ended in an error nobody read.
bool unawaitedReport(const QMessageLogContext&, const QString& message) {
  return message.contains(QLatin1String("nobody awaited"));
}

// What the PostgreSQL client logs.
bool clientLog(const QMessageLogContext& context, const QString&) {
  return context.category && std::strcmp(context.category, "wendrift.postgres") == 0;
}

const QString kMissingCA = QStringLiteral(
    "This connection verifies the server against a private root certificate that isn’t on this device. Re-add the "
    "CA (Edit → Root Certificate) to connect securely.");
const QString kBadPEM = QStringLiteral("The root certificate (CA) couldn't be read — check that it's a valid PEM certificate.");

TEST_F(Postgres, TLSModes) {
  // A wrong root certificate in the home folder never turns require into verify-ca.
  QDir().mkpath(QDir::homePath() + QStringLiteral("/.postgresql"));
  QFile home(QDir::homePath() + QStringLiteral("/.postgresql/root.crt"));
  ASSERT_TRUE(home.open(QIODevice::WriteOnly));
  home.write(wrongCA().toUtf8());
  home.close();

  EXPECT_EQ(sslInUse(config(SSLMode::disable)), QStringLiteral("false"));
  ConnectionConfig require = config(SSLMode::require);
  require.rootCA = wrongCA();
  EXPECT_EQ(sslInUse(require), QStringLiteral("true"));

  ConnectionConfig verifyCA = config(SSLMode::verifyCA);
  verifyCA.rootCA = testCA();
  EXPECT_EQ(sslInUse(verifyCA), QStringLiteral("true"));
  verifyCA.rootCA = wrongCA();
  EXPECT_NE(messageOf(connectFailure(verifyCA)).find("certificate verify failed"), std::string::npos);
  verifyCA.rootCA.reset();
  EXPECT_TRUE(holds<DBError>(connectFailure(verifyCA)));  // the system bundle does not hold the test CA
  PostgresDriver::setSystemTrustBundle(QString::fromStdString(server.caFile));
  EXPECT_EQ(sslInUse(verifyCA), QStringLiteral("true"));

  ConnectionConfig verifyFull = config(SSLMode::verifyFull);
  verifyFull.rootCA = testCA();
  EXPECT_EQ(sslInUse(verifyFull), QStringLiteral("true"));
  verifyFull.host = QString::fromLocal8Bit(qgetenv("WENDRIFT_TEST_PG_UNNAMED_HOST"));
  ASSERT_FALSE(verifyFull.host.isEmpty());
  const std::string mismatch = messageOf(connectFailure(verifyFull));
  EXPECT_NE(mismatch.find("does not match host name"), std::string::npos) << mismatch;
  QFile::remove(home.fileName());
}

TEST_F(Postgres, RootCertificateTextsAreCheckedBeforeAnyTraffic) {
  ConnectionConfig c = config(SSLMode::verifyFull);
  c.expectsRootCA = true;
  c.rootCA = QStringLiteral(" \n\t\n");
  EXPECT_EQ(messageOf(connectFailure(c)), kMissingCA.toStdString());
  c.rootCA = QStringLiteral("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(messageOf(connectFailure(c)), kBadPEM.toStdString());
  c.port = 0;
  c.sslMode = SSLMode::disable;
  EXPECT_EQ(messageOf(connectFailure(c)), kInvalidPortText.toStdString());
  // No root-certificate file is left behind.
  c = config(SSLMode::verifyCA);
  c.rootCA = testCA() + QStringLiteral("\n") + wrongCA();  // two certificates, both trusted
  EXPECT_EQ(sslInUse(c), QStringLiteral("true"));
  EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("wendrift-ca-*")}, QDir::Dirs).isEmpty());
}

TEST_F(Postgres, RolesAndAWrongPassword) {
  EXPECT_EQ(runOnce(config(SSLMode::require, false), QStringLiteral("SELECT current_user")).rows.value(0).value(0),
            QString::fromStdString(server.md5User));
  EXPECT_EQ(runOnce(config(SSLMode::require, true), QStringLiteral("SELECT current_user")).rows.value(0).value(0),
            QString::fromStdString(server.scramUser));
  ConnectionConfig wrong = config(SSLMode::require, false);
  wrong.password = QStringLiteral("not-the-password");
  const std::string text = messageOf(connectFailure(wrong));
  EXPECT_EQ(text, "Password authentication failed for user \"" + server.md5User + "\"");
  ConnectionConfig refused = config(SSLMode::disable);
  refused.host = QStringLiteral("localhost");  // two addresses: their texts appear once each
  refused.port = 1;
  const std::string refusedText = messageOf(connectFailure(refused));
  EXPECT_NE(refusedText.find("Connection refused"), std::string::npos) << refusedText;
  EXPECT_EQ(refusedText.find("\t"), std::string::npos);
}

// The client's log holds the server's notices (libpq would print them on standard error) and
// the connects that failed.
TEST_F(Postgres, NoticesAndFailedConnectsGoToTheClientsLog) {
  const LogCapture log(clientLog);
  runOnce(config(), QStringLiteral("DO $$ BEGIN RAISE NOTICE 'notice from the server'; END $$"));
  EXPECT_TRUE(log.contains(QStringLiteral("notice from the server")));
  ConnectionConfig wrong = config(SSLMode::require, false);
  wrong.password = QStringLiteral("not-the-password");
  (void)connectFailure(wrong);
  EXPECT_TRUE(log.contains(QStringLiteral("Password authentication failed")));
}

TEST_F(Postgres, BindsCapsAndBatches) {
  const auto binds = runOnce(config(), QStringLiteral("SELECT pg_typeof($1)::text, pg_typeof($2)::text, "
                                                      "pg_typeof($3)::text, $4::int + 1, $5::text IS NULL"),
                             {SQLValue::integer(7), SQLValue::real(1.5), SQLValue::boolean(true),
                              SQLValue::text(QStringLiteral("41")), SQLValue::null()});
  EXPECT_EQ(binds.rows.value(0), (QStringList{"bigint", "double precision", "boolean", "42", "true"}));
  // A text bind against an integer column: the server infers the type.
  EXPECT_EQ(runOnce(config(), QStringLiteral("SELECT count(*) FROM generate_series(1, 10) g WHERE g = $1"),
                    {SQLValue::text(QStringLiteral("3"))})
                .rows.value(0)
                .value(0),
            QStringLiteral("1"));
  wait(PostgresDriver(config()).testConnection());

  const QString series = QStringLiteral("SELECT g FROM generate_series(1, %1) g");
  auto capped = runOnce(config(), series.arg(5), {}, nullptr, 5);
  EXPECT_FALSE(capped.truncated);
  EXPECT_EQ(capped.totalRows, 5);
  capped = runOnce(config(), series.arg(100000), {}, nullptr, 5);
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.rows.size(), 5);
  EXPECT_EQ(capped.totalRows, std::nullopt);

  RecordingSink sink;
  const auto streamed = runOnce(config(), series.arg(4097), {}, &sink, 0);
  EXPECT_EQ(sink.batchSizes, (std::vector<std::size_t>{2048, 2048, 1}));
  EXPECT_EQ(sink.finishes, 1);
  EXPECT_TRUE(streamed.rows.isEmpty());
  EXPECT_TRUE(streamed.truncated);
  EXPECT_EQ(streamed.totalRows, 4097);
  ASSERT_EQ(sink.columns.size(), 1u);
  EXPECT_EQ(sink.columns[0].type, DuckColumnType::bigint());

  RecordingSink exact;
  runOnce(config(), series.arg(2048), {}, &exact);
  EXPECT_EQ(exact.batchSizes, std::vector<std::size_t>{2048});

  RecordingSink none;
  const auto ddl = runOnce(config(), QStringLiteral("CREATE TEMP TABLE t (a int)"), {}, &none);
  EXPECT_EQ(none.begins + none.finishes, 0);
  EXPECT_TRUE(ddl.columns.isEmpty());
  EXPECT_EQ(ddl.totalRows, 0);

  RecordingSink failing;
  auto connection = wait(PostgresDriver(config()).connect());
  const auto error = failureOf(
      PostgresDriver::runStatement(connection.get(), QStringLiteral("SELECT nope"), {}, 10, false, &failing));
  EXPECT_EQ(messageOf(error), "Column \"nope\" does not exist");
  EXPECT_EQ(failing.aborts, 1);
  // The connection stays usable after a failure and after an early stop.
  EXPECT_EQ(wait(PostgresDriver::runStatement(connection.get(), QStringLiteral("SELECT 1"), {}, 10, false, nullptr))
                .rows.value(0)
                .value(0),
            QStringLiteral("1"));
  wait(connection->close());
}

// A value of megabytes reaches the sink without a copy of its own: the batch holds the bytes libpq
// read, and they read back whole, beside copied values of the same column.
TEST_F(Postgres, ALargeTextReachesTheSinkWithoutACopy) {
  RecordingSink sink;
  const auto streamed = runOnce(config(),
                                QStringLiteral("SELECT g, CASE WHEN g = 2 THEN 'short' ELSE repeat(g::text, 3000000) END "
                                               "AS v FROM generate_series(1, 3) g"),
                                {}, &sink, 0);
  EXPECT_EQ(streamed.totalRows, 3);
  ASSERT_EQ(sink.rows.size(), 3u);
  EXPECT_EQ(sink.rows[0][1], DuckValue::text(QString(3000000, u'1')));
  EXPECT_EQ(sink.rows[1][1], DuckValue::text(QStringLiteral("short")));
  EXPECT_EQ(sink.rows[2][1], DuckValue::text(QString(3000000, u'3')));
  EXPECT_EQ(sink.copiedTextBytes, 5u);
}

// Which statements are read through a binary COPY, and the COPY each becomes.
TEST(CopyStatement, OnlyAWholeQueryThatReads) {
  const auto copy = [](const char* query) { return std::optional(QByteArray("COPY (") + query + ") TO STDOUT (FORMAT binary)"); };
  const std::vector<std::pair<QString, std::optional<QByteArray>>> cases = {
      {"SELECT 1", copy("SELECT 1")},
      {"  select a from t; -- done\n", copy("  select a from t")},
      {"/* lead */ WITH x AS (SELECT 1) SELECT * FROM x;;", copy("/* lead */ WITH x AS (SELECT 1) SELECT * FROM x")},
      {"VALUES (1), (2) -- trailing", copy("VALUES (1), (2)")},
      {"TABLE t", copy("TABLE t")},
      {"SELECT ';' AS semi, 'ä' AS umlaut", copy("SELECT ';' AS semi, 'ä' AS umlaut")},
      {"SELECT 1; SELECT 2", std::nullopt},
      {"INSERT INTO t VALUES (1) RETURNING *", std::nullopt},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", std::nullopt},
      {"SELECT * FROM t FOR UPDATE", std::nullopt},
      {"SELECT 1 INTO t2", std::nullopt},
      {"SELECT $1", std::nullopt},
      {"SELECT :name", std::nullopt},
      {"EXPLAIN SELECT 1", std::nullopt},
      {"(SELECT 1)", std::nullopt},
      {"SHOW search_path", std::nullopt},
      {"SELECT 'open", std::nullopt},
      {"SELECT 1 /* open", std::nullopt},
      {"", std::nullopt},
      {"-- only a comment", std::nullopt},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(PostgresDriver::copyStatement(sql), expected) << sql.toStdString();
}

// A query read through its COPY, alone or inside a transaction block, stores and shows what it
// does row by row (with a bound value, which is read that way), for each kind of column, NULLs,
// an empty text and a text large enough to stay in the message it came in; the server saw the
// COPY, and inside the block its savepoint was released and the block stays usable.
TEST_F(Postgres, ACopiedQueryReadsAsRowByRow) {
  const QString sql = QStringLiteral(
      "SELECT g, g::int2 AS small, g::int4 AS mid, g * 1.5::float8 AS dbl, (g / 3.0)::float4 AS flt, "
      "(g * 1.25)::numeric(10, 2) AS price, (g / 7.0)::numeric AS loose, g % 2 = 0 AS even, "
      "CASE WHEN g % 3 = 0 THEN NULL ELSE 'row ' || g END AS label, ''::text AS empty, "
      "jsonb_build_object('g', g) AS doc, md5(g::text)::uuid AS id, DATE '2024-01-01' + g AS day, "
      "TIMESTAMP '2024-01-01 12:00' + g * INTERVAL '1 hour' AS at, decode(lpad(to_hex(g), 4, '0'), 'hex') AS raw, "
      "CASE WHEN g = 3 THEN repeat('x', 2000000) END AS big FROM generate_series(1, 3000) g");
  const auto lastQuery = [&](const PGConnection& connection) {
    return adminScalar("SELECT left(query, 7) FROM pg_stat_activity WHERE pid = " + std::to_string(connection.backendPID()));
  };
  auto copied = wait(PostgresDriver(config()).connect());
  RecordingSink viaCopy;
  const QueryResult a = wait(PostgresDriver::runStatement(copied.get(), sql, {}, 2000, false, &viaCopy));
  EXPECT_EQ(lastQuery(*copied), "COPY (S");

  auto inBlock = wait(PostgresDriver(config()).connect());
  wait(PostgresDriver::execute(inBlock.get(), QStringLiteral("BEGIN READ ONLY")));
  RecordingSink viaCopyInBlock;
  const QueryResult c = wait(PostgresDriver::runStatement(inBlock.get(), sql, {}, 2000, false, &viaCopyInBlock));
  EXPECT_EQ(lastQuery(*inBlock), "RELEASE");
  EXPECT_EQ(wait(PostgresDriver::runStatement(inBlock.get(), QStringLiteral("SELECT 2"), {}, 10, false, nullptr))
                .rows.value(0)
                .value(0),
            QStringLiteral("2"));
  wait(PostgresDriver::execute(inBlock.get(), QStringLiteral("COMMIT")));

  auto rowwise = wait(PostgresDriver(config()).connect());
  RecordingSink byRow;
  QString bound = sql;
  bound.replace(QStringLiteral("generate_series(1, 3000)"), QStringLiteral("generate_series(1, $1::int)"));
  const QueryResult b =
      wait(PostgresDriver::runStatement(rowwise.get(), bound, {SQLValue::integer(3000)}, 2000, false, &byRow));
  EXPECT_EQ(lastQuery(*rowwise), "SELECT ");
  EXPECT_EQ(c.rows, b.rows);
  EXPECT_TRUE(viaCopyInBlock.rows == byRow.rows);

  EXPECT_EQ(a.columns, b.columns);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.rows.size(), 2000);
  EXPECT_EQ(a.totalRows, 3000);
  EXPECT_EQ(a.truncated, b.truncated);
  EXPECT_EQ(viaCopy.columns, byRow.columns);
  ASSERT_EQ(viaCopy.rows.size(), 3000u);
  EXPECT_TRUE(viaCopy.rows == byRow.rows);
  EXPECT_EQ(viaCopy.batchSizes, byRow.batchSizes);
  EXPECT_EQ(viaCopy.copiedTextBytes, byRow.copiedTextBytes);
  EXPECT_EQ(viaCopy.rows[2].back(), DuckValue::text(QString(2000000, u'x')));
  wait(copied->close());
  wait(inBlock->close());
  wait(rowwise->close());
}

// A failure while the rows stream, and one before the first (the plan fails, so the server
// refuses the COPY and the statement runs again row by row), report the server's message, alone
// and inside a transaction block (where the refused COPY must not spoil the block for the run
// again), and the connection stays usable after each: a command as much as a statement.
TEST_F(Postgres, ACopiedQueryFailsAsTheServerSays) {
  auto connection = wait(PostgresDriver(config()).connect());
  for (const bool inBlock : {false, true}) {
    for (const char* sql : {"SELECT 1 / (g - 3000) FROM generate_series(1, 5000) g", "SELECT 1 / 0"}) {
      SCOPED_TRACE(std::string(sql) + (inBlock ? " in a block" : ""));
      if (inBlock) wait(PostgresDriver::execute(connection.get(), QStringLiteral("BEGIN")));
      RecordingSink sink;
      const auto error =
          failureOf(PostgresDriver::runStatement(connection.get(), QString::fromLatin1(sql), {}, 10, false, &sink));
      EXPECT_EQ(messageOf(error), "Division by zero");
      EXPECT_EQ(sink.aborts, 1);
      EXPECT_EQ(sink.finishes, 0);
      if (inBlock) wait(PostgresDriver::execute(connection.get(), QStringLiteral("ROLLBACK")));
      EXPECT_EQ(wait(PostgresDriver::runStatement(connection.get(), QStringLiteral("SELECT 2"), {}, 10, false, nullptr))
                    .rows.value(0)
                    .value(0),
                QStringLiteral("2"));
    }
  }
  wait(connection->close());
}

class LivePostgres : public Postgres {
 protected:
  WendriftKit::ManualClock clock;
  ConnectionLimiter limiter;
  LiveDatabase database{LiveDatabase::postgresConnector(limiter, clock), limiter, clock};
  int slots(const ConnectionConfig& c) { return limiter.activeCount(LiveDatabase::keyFor(c, ConnectionLimiter::Lane::interactive)); }
};

TEST_F(LivePostgres, SetupWithADefaultsBlockAndAFailingSecondStatement) {
  const ConnectionConfig c = config();
  const SessionDefaults defaults{QStringLiteral("30s"), QString(), QStringLiteral("public"), QStringLiteral("O'Brien")};
  const QString setupSQL = defaults.render(QStringLiteral("SET work_mem = '8MB';"));
  auto session = wait(database.openSession(c, LiveDatabase::setupStatements(setupSQL), ConnectionLimiter::Lane::interactive));
  const auto settings = wait(session->query(
      QStringLiteral("SELECT current_setting('statement_timeout'), current_setting('application_name')"), 1, false));
  EXPECT_EQ(settings.rows.value(0), (QStringList{"30s", "O'Brien"}));
  wait(session->release());
  EXPECT_EQ(slots(c), 0);

  auto failing = database.openSession(c, {QStringLiteral("SET search_path = public"), QStringLiteral("SETT x"),
                                          QStringLiteral("SELECT 1")},
                                      ConnectionLimiter::Lane::interactive);
  EXPECT_EQ(messageOf(failureOf(failing)), "Session setup failed: syntax error at or near \"SETT\"");
  EXPECT_EQ(slots(c), 0);
}

TEST_F(LivePostgres, StatementAfterReleaseAndPing) {
  const ConnectionConfig c = config();
  auto session = wait(database.openSession(c, {}, ConnectionLimiter::Lane::interactive));
  wait(session->release());
  wait(session->release());
  RecordingSink sink;
  EXPECT_EQ(messageOf(failureOf(session->run(QStringLiteral("SELECT 1"), {}, &sink))),
            "This database session has already ended.");
  EXPECT_EQ(sink.aborts, 1);
  const auto ping = wait(database.ping(c));
  EXPECT_TRUE(ping.ok);
  ConnectionConfig refused = c;
  refused.port = 1;
  const auto down = wait(database.ping(refused));
  EXPECT_FALSE(down.ok);
  EXPECT_NE(down.message->indexOf(QLatin1String("Connection refused")), -1);
  // Destroying an unreleased session gives its slot back.
  auto dropped = wait(database.openSession(c, {}, ConnectionLimiter::Lane::interactive));
  EXPECT_EQ(slots(c), 1);
  dropped.reset();
  EXPECT_EQ(slots(c), 0);
}

TEST_F(LivePostgres, OnlyASessionInGoodStandingResetsForReuse) {
  const ConnectionConfig c = config();
  const QStringList setup{QStringLiteral("SET work_mem = '8MB'")};
  auto good = wait(database.openSession(c, setup, ConnectionLimiter::Lane::interactive));
  wait(good->query(QStringLiteral("BEGIN"), 0, false));
  wait(good->query(QStringLiteral("SET work_mem = '1MB'"), 0, false));
  EXPECT_TRUE(wait(good->resetForReuse(setup)));
  EXPECT_FALSE(wait(good->isInTransaction()));
  EXPECT_EQ(wait(good->query(QStringLiteral("SHOW work_mem"), 1, false)).rows.value(0), QStringList{"8MB"});
  wait(good->release());
  // A failed statement, or a cancel that may yet reach a later one, spoils the session.
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled);
    auto session = wait(database.openSession(c, setup, ConnectionLimiter::Lane::interactive));
    if (cancelled) wait(session->cancel());
    else EXPECT_TRUE(failureOf(session->query(QStringLiteral("SELECT 1 / 0"), 1, false)));
    EXPECT_FALSE(wait(session->resetForReuse(setup)));
    wait(session->release());
  }
  EXPECT_EQ(slots(c), 0);
}

// The app's own statements in one pipeline: each one's rows in order (also after a statement read
// row by row), binds, and a failure that stops the rest and leaves the session usable.
TEST_F(LivePostgres, OwnStatementsTogether) {
  auto session = wait(database.openSession(config(), {}, ConnectionLimiter::Lane::interactive));
  (void)wait(session->query(QStringLiteral("SELECT g FROM generate_series(1, 3) g"), 1, false));
  const QList<QueryResult> results = wait(session->runTogether(
      {{QStringLiteral("SELECT g, g * 2 AS twice FROM generate_series(1, 3) g"), {}},
       {QStringLiteral("SET application_name = 'together'"), {}},
       {QStringLiteral("SELECT $1::text || '!', NULL::text"), {SQLValue::text(QStringLiteral("bound"))}}}));
  ASSERT_EQ(results.size(), 3);
  EXPECT_EQ(results[0].columns, (QStringList{"g", "twice"}));
  EXPECT_EQ(results[0].rows, (QList<QStringList>{{"1", "2"}, {"2", "4"}, {"3", "6"}}));
  EXPECT_TRUE(results[1].rows.isEmpty());
  EXPECT_EQ(results[2].rows, (QList<QStringList>{{"bound!", QString()}}));

  const auto failing = session->runTogether({{QStringLiteral("SELECT 1/0"), {}},
                                             {QStringLiteral("SET application_name = 'after'"), {}}});
  EXPECT_EQ(messageOf(failureOf(failing)), "Division by zero");
  EXPECT_EQ(wait(session->query(QStringLiteral("SELECT current_setting('application_name')"), 1, false)).rows.value(0),
            QStringList{"together"});
  wait(session->release());
}

// A statement only prepared: its answer is empty, what follows runs it by its name, and a script
// is refused as PREPARE refuses one, nothing after it run.
TEST_F(LivePostgres, AStatementOnlyPreparedIsOneStatementRunByWhatFollows) {
  auto session = wait(database.openSession(config(), {}, ConnectionLimiter::Lane::interactive));
  const auto prepared = [](const char* sql, const char* name) {
    DatabaseSession::OwnStatement statement{QString::fromLatin1(sql), {}};
    statement.preparedAs = QString::fromLatin1(name);
    return statement;
  };
  const QList<QueryResult> results = wait(session->runTogether(
      {prepared("SELECT g * 10 FROM generate_series(1, 2) g", "wendrift_only_prepared"),
       {QStringLiteral("EXECUTE wendrift_only_prepared"), {}},
       {QStringLiteral("DEALLOCATE wendrift_only_prepared"), {}}}));
  ASSERT_EQ(results.size(), 3);
  EXPECT_TRUE(results[0].rows.isEmpty());
  EXPECT_TRUE(results[0].columns.isEmpty());
  EXPECT_EQ(results[1].rows, (QList<QStringList>{{"10"}, {"20"}}));

  const auto script = session->runTogether({prepared("SELECT 1; SET application_name = 'script'", "wendrift_script"),
                                            {QStringLiteral("SET application_name = 'after'"), {}}});
  EXPECT_EQ(messageOf(failureOf(script)), "Cannot insert multiple commands into a prepared statement");
  EXPECT_EQ(wait(session->query(QStringLiteral("SELECT current_setting('application_name') NOT IN ('script', 'after'), "
                                               "(SELECT count(*) FROM pg_prepared_statements)"),
                                1, false))
                .rows.value(0),
            (QStringList{"true", "0"}));
  wait(session->release());
}

// A gate answers by failing: what follows it does not run (a sequence, which no rollback turns
// back, shows it), the failure says it was the gate's, and the session is still fit for reuse.
TEST_F(LivePostgres, AClosedGateSkipsWhatFollowsAndSpoilsNothing) {
  auto session = wait(database.openSession(config(), {}, ConnectionLimiter::Lane::interactive));
  (void)wait(session->query(QStringLiteral("CREATE TEMP SEQUENCE gate_s"), 0, false));
  const auto behind = [&](const char* gate) {
    return session->runTogether({{QStringLiteral("SELECT 'before'"), {}},
                                 {QString::fromLatin1(gate), {}, {}, true},
                                 {QStringLiteral("SELECT nextval('gate_s')"), {}}});
  };
  const QList<QueryResult> open = wait(behind("SELECT 1 FROM pg_class WHERE 1 / (relpages - relpages + 1) = 1"));
  ASSERT_EQ(open.size(), 3);
  EXPECT_EQ(open[2].rows.value(0), QStringList{"1"});
  const auto closed = behind("SELECT 1 FROM pg_class WHERE 1 / (relpages - relpages) = 1");
  bool gateClosed = false;
  try {
    std::rethrow_exception(failureOf(closed));
  } catch (const DBError& error) {
    gateClosed = error.isClosedGate();
  } catch (...) {
  }
  EXPECT_TRUE(gateClosed);
  EXPECT_EQ(wait(session->query(QStringLiteral("SELECT last_value FROM gate_s"), 1, false)).rows.value(0),
            QStringList{"1"});
  EXPECT_TRUE(wait(session->resetForReuse({})));
  wait(session->release());
}

// A statement the app keeps prepared: sent plainly until the session is known to stay on one
// server process, then prepared once and only executed, through a reset for reuse that still
// drops everything else a new session would not have.
TEST_F(LivePostgres, AKeptStatementStaysPreparedThroughAResetAndNothingElseDoes) {
  const ConnectionConfig c = config();
  const QStringList setup{QStringLiteral("SET work_mem = '8MB'")};
  auto session = wait(database.openSession(c, setup, ConnectionLimiter::Lane::interactive));
  const auto runKept = [&](int value) {
    const QList<QueryResult> results = wait(session->runTogether(
        {{QStringLiteral("SELECT 'kept'"), {}},
         {QStringLiteral("SELECT $1::int + 1"), {SQLValue::text(QString::number(value))}, QStringLiteral("wendrift_kept_t")}}));
    return results.size() == 2 ? results[1].rows.value(0).value(0) : QString();
  };
  const auto show = [&](const QString& sql) { return wait(session->query(sql, 10, false)).rows.value(0).value(0); };
  const QString runs = QStringLiteral(
      "SELECT coalesce((SELECT (generic_plans + custom_plans)::text FROM pg_prepared_statements "
      "WHERE name = 'wendrift_kept_t'), 'none')");
  EXPECT_FALSE(session->keepsStatements());
  EXPECT_EQ(runKept(1), "2");
  EXPECT_TRUE(session->keepsStatements()) << "the test server is reached directly";
  EXPECT_EQ(show(runs), "none") << "the first pipeline only learns that it may keep it";
  EXPECT_EQ(runKept(2), "3");
  EXPECT_EQ(runKept(3), "4");
  EXPECT_EQ(show(runs), "2");

  // What a reset must still drop: prepared statements, settings, advisory locks, temporary
  // tables, listens, held cursors.
  wait(session->query(QStringLiteral("PREPARE leak AS SELECT 1"), 0, false));
  wait(session->query(QStringLiteral("SELECT pg_advisory_lock(4242), set_config('wendrift.leak', 'yes', false)"), 1, false));
  wait(session->query(QStringLiteral("CREATE TEMP TABLE leak_t (a int)"), 0, false));
  wait(session->query(QStringLiteral("LISTEN leak_channel"), 0, false));
  wait(session->query(QStringLiteral("DECLARE leak_c CURSOR WITH HOLD FOR SELECT 1"), 0, false));
  wait(session->query(QStringLiteral("SET work_mem = '1MB'"), 0, false));
  wait(session->query(QStringLiteral("BEGIN"), 0, false));
  EXPECT_TRUE(wait(session->resetForReuse(setup)));
  EXPECT_EQ(show(QStringLiteral(
                "SELECT string_agg(name, ',' ORDER BY name) FROM pg_prepared_statements WHERE name <> ''")),
            "wendrift_kept_t");
  EXPECT_EQ(show(QStringLiteral(
                "SELECT (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()) || ' ' || "
                "coalesce(current_setting('wendrift.leak', true), '') || '|' || coalesce(to_regclass('pg_temp.leak_t')::text, '') "
                "|| '|' || (SELECT count(*) FROM pg_listening_channels()) || ' ' || (SELECT count(*) FROM pg_cursors WHERE name <> '') || ' ' "
                "|| current_setting('work_mem')")),
            "0 ||0 0 8MB");
  EXPECT_FALSE(wait(session->isInTransaction()));
  EXPECT_EQ(runKept(4), "5");
  EXPECT_EQ(show(runs), "3") << "prepared once, through the reset";
  wait(session->release());
}

TEST_F(LivePostgres, CancelMidStreamAndDuringASleep) {
  const ConnectionConfig c = config();
  const LogCapture unawaited(unawaitedReport);
  for (const bool streaming : {true, false}) {
    SCOPED_TRACE(streaming ? "stream of 10,000,000 rows" : "pg_sleep(60)");
    auto session = wait(database.openSession(c, {}, ConnectionLimiter::Lane::interactive));
    const int pid = std::dynamic_pointer_cast<PostgresSession>(session)->backendPID();
    RecordingSink sink;
    sink.keepRows = false;
    WendriftKit::Task<QueryResult> run;
    if (streaming) {
      sink.afterAppend = [&] {
        if (sink.rowCount >= 100000) run.cancel();
      };
      run = session->run(QStringLiteral("SELECT g, 'row ' || g FROM generate_series(1, 10000000) g"), {}, &sink);
    } else {
      run = session->run(QStringLiteral("SELECT pg_sleep(60)"), {}, &sink);
      ASSERT_TRUE(eventually([&] {
        return adminScalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                           " AND state = 'active'") == "1";
      }, 10s));
      run.cancel();
    }
    EXPECT_TRUE(holds<WendriftKit::CancellationError>(failureOf(run)));
    EXPECT_EQ(sink.aborts, 1);
    EXPECT_TRUE(eventually([&] { return slots(c) == 0; }, 2s));
    EXPECT_TRUE(eventually([&] {
      return adminScalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                         " AND state = 'active'") == "0";
    }, 2s));
    wait(session->release());  // the owner's own release does nothing more
    EXPECT_EQ(slots(c), 0);
  }
  // The reads that ran ahead of the sink end with the session; the run's end reports for them.
  executor.runUntilIdle();
  EXPECT_EQ(unawaited.joined(), "");
}

// The server going away under a streaming run and under health pings: the run fails with the
// server's message, the pings report the connection down, and no task ends in an error nobody
// reads.
TEST_F(LivePostgres, TheServerGoingAwayLeavesNoUnreadFailures) {
  const ConnectionConfig c = config();
  const LogCapture unawaited(unawaitedReport);
  {
    auto session = wait(database.openSession(c, {}, ConnectionLimiter::Lane::interactive));
    const int pid = std::dynamic_pointer_cast<PostgresSession>(session)->backendPID();
    RecordingSink sink;
    sink.keepRows = false;
    sink.afterAppend = [&] {
      if (sink.rowCount == 4096) adminScalar("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    };
    auto run = session->run(QStringLiteral("SELECT g, repeat('x', 200) FROM generate_series(1, 10000000) g"), {},
                            &sink);
    const std::exception_ptr failure = failureOf(run);
    EXPECT_TRUE(holds<DBError>(failure));
    EXPECT_EQ(sink.aborts, 1);
    wait(session->release());
  }
  ConnectionConfig stopped = c;
  stopped.port = WendriftTest::closedLocalPort();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(wait(database.ping(stopped)).ok);
  executor.runUntilIdle();
  EXPECT_EQ(unawaited.joined(), "");
}


// The server's version comes with the connection's start: the session knows it, and a schema load
// told it sends its catalog queries without asking for it first.
TEST_F(LivePostgres, TheSessionKnowsTheServersVersionAndTheCatalogDoesNotAskAgain) {
  auto session = wait(database.openSession(config(), {}, ConnectionLimiter::Lane::interactive));
  const int version = session->serverVersionNumber();
  EXPECT_EQ(QString::number(version), QString::fromStdString(adminScalar("SHOW server_version_num")));
  wait(session->release());
  for (const int known : {version, 0}) {
    SCOPED_TRACE(known);
    QStringList sent;
    const PostgresCatalog::Query recording = [&sent, version](QString sql, int, bool) -> WendriftKit::Task<QueryResult> {
      sent << sql;
      QueryResult result;
      if (sql.contains(QStringLiteral("server_version_num"))) result.rows = {{QString::number(version)}};
      co_return result;
    };
    const PostgresCatalog::RowsQuery recordingRows = [&sent](QString sql) -> WendriftKit::Task<PostgresCatalog::CatalogRows> {
      sent << sql;
      co_return PostgresCatalog::CatalogRows();
    };
    (void)wait(PostgresCatalog::fetchSchema(recording, {}, known, recordingRows));
    const auto asked = std::count_if(sent.cbegin(), sent.cend(),
                                     [](const QString& sql) { return sql.contains(QStringLiteral("server_version_num")); });
    EXPECT_EQ(asked, known ? 0 : 1);
    EXPECT_EQ(sent.size(), 6 + asked);
  }
}

// A catalog cell reads as its display text would, whether the driver read it into a typed batch
// or as the server's text: NULL as "NULL", booleans as "true" and "false", integers as their
// decimal text, which the readers parse strictly.
TEST(CatalogRowsTest, ACellReadsAsItsDisplayTextTypedOrNot) {
  using PostgresCatalog::CatalogRows;
  const std::vector<DuckColumnType> types = {DuckColumnType::varchar(), DuckColumnType::bigint(),
                                             DuckColumnType::boolean()};
  DuckBatch typed(types);
  const auto addRow = [&typed](std::optional<std::string> text, std::optional<std::int64_t> number,
                               std::optional<bool> flag) {
    if (text) typed.appendText(0, text->data(), text->size()); else typed.appendNull(0);
    if (number) typed.appendBigint(1, *number); else typed.appendNull(1);
    if (flag) typed.appendBoolean(2, *flag); else typed.appendNull(2);
    typed.endRow();
  };
  addRow("tbl_1", 42, true);
  addRow(std::nullopt, std::nullopt, std::nullopt);
  addRow("NULL", std::numeric_limits<std::int64_t>::min(), false);
  addRow("", std::numeric_limits<std::int64_t>::max(), std::nullopt);
  std::vector<DuckBatch> batches;
  batches.push_back(std::move(typed));
  const CatalogRows fromBatches({"t", "n", "b"}, std::move(batches));
  QueryResult display;
  display.columns = {"t", "n", "b"};
  display.rows = {{"tbl_1", "42", "true"},
                  {"NULL", "NULL", "NULL"},
                  {"NULL", "-9223372036854775808", "false"},
                  {"", "9223372036854775807", "NULL"}};
  const CatalogRows fromText = catalogRowsOf(display);
  ASSERT_EQ(fromBatches.size(), 4);
  ASSERT_EQ(fromText.size(), 4);
  using Reading = std::tuple<QString, std::int64_t, bool, QString>;
  const auto readAll = [](const CatalogRows& rows) {
    std::vector<Reading> out;
    rows.forEach([&](const CatalogRows::Row& row) {
      for (int c = 0; c < 3; ++c) out.emplace_back(row.text(c), row.integer(c), row.boolean(c), row.nullable(c));
    });
    return out;
  };
  const std::vector<Reading> expected = {
      {"tbl_1", 0, false, "tbl_1"}, {"42", 42, false, "42"}, {"true", 0, true, "true"},
      {"NULL", 0, false, ""}, {"NULL", 0, false, ""}, {"NULL", 0, false, ""},
      {"NULL", 0, false, ""}, {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), false,
                                "-9223372036854775808"}, {"false", 0, false, "false"},
      {"", 0, false, ""}, {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), false,
                           "9223372036854775807"}, {"NULL", 0, false, ""},
  };
  EXPECT_EQ(readAll(fromBatches), expected);
  EXPECT_EQ(readAll(fromText), expected);
  EXPECT_EQ(fromBatches.column(QLatin1StringView("n")), 1);
  EXPECT_EQ(fromBatches.column(QLatin1StringView("absent")), -1);

  // Integer text: an optional sign and digits, nothing else, no overflow; a missing cell reads
  // as empty text.
  QueryResult numbers;
  numbers.columns = {"v", "v2"};
  const std::vector<std::pair<QString, std::int64_t>> cases = {
      {"+17", 17}, {"-0", 0}, {"007", 7}, {"", 0}, {"-", 0}, {"+", 0}, {" 1", 0}, {"1 ", 0}, {"12a", 0},
      {"1e3", 0}, {"9223372036854775808", 0}, {"-9223372036854775809", 0}, {"99999999999999999999", 0}};
  for (const auto& [text, value] : cases) numbers.rows.append(QStringList{QStringLiteral("x"), text});
  numbers.rows.append(QStringList{QStringLiteral("short")});
  const CatalogRows numberRows = catalogRowsOf(numbers);
  std::vector<std::int64_t> read;
  QStringList missing;
  numberRows.forEach([&](const CatalogRows::Row& row) {
    read.push_back(row.integer(1));
    missing.append(row.text(-1) + row.text(1));
  });
  ASSERT_EQ(read.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(read[i], cases[i].second) << cases[i].first.toStdString();
  EXPECT_EQ(read.back(), 0);
  EXPECT_EQ(missing.back(), QString());
}

class CatalogFacts : public TaskFixture {};

// The facts come with the tables from the load's own session: the same facts as asked apart, sent
// there after the catalog's statements (the sizes on the side session when it has one), and a
// failed fact statement leaves the facts out and the tables loaded.
TEST_F(CatalogFacts, TheFactsRideOnTheLoadsSessionAndAFailedFactLeavesTheTables) {
  const QString sizesSQL = PostgresCatalog::schemaQueries(150000).sizes;
  enum class Side { none, runs, noSession };
  for (const Side sideKind : {Side::none, Side::runs, Side::noSession}) {
    for (const bool factFails : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(sideKind) << " " << factFails);
      QStringList sent;
      QStringList sentBeside;
      const auto respond = [factFails, sizesSQL](const QString& sql) {
        QueryResult result;
        if (sql == sizesSQL) {
          result.rows = {{QStringLiteral("t"), QStringLiteral("8192"), QStringLiteral("0"), QStringLiteral("0")}};
        } else if (sql.contains(QLatin1String("pg_database_size"))) {
          if (factFails) throw std::runtime_error("permission denied");
          result.rows = {{QStringLiteral("4242")}};
        } else if (sql.contains(QLatin1String("current_setting('server_version')"))) {
          result.rows = {{QStringLiteral("15.4")}};
        } else if (sql.contains(QLatin1String("pg_extension"))) {
          result.rows = {{QStringLiteral("plpgsql"), QStringLiteral("1.0")}};
        }
        return result;
      };
      const PostgresCatalog::Query main = [&sent, respond](QString sql, int, bool) -> WendriftKit::Task<QueryResult> {
        sent << sql;
        co_return respond(sql);
      };
      const PostgresCatalog::RowsQuery rows = [&sent, respond](QString sql) -> WendriftKit::Task<PostgresCatalog::CatalogRows> {
        sent << sql;
        co_return catalogRowsOf(respond(sql));
      };
      PostgresCatalog::SideQuery side;
      if (sideKind != Side::none)
        side = [&sentBeside, respond, sideKind](QString sql)
            -> WendriftKit::Task<std::optional<PostgresCatalog::CatalogRows>> {
          if (sideKind == Side::noSession) co_return std::nullopt;
          sentBeside << sql;
          co_return catalogRowsOf(respond(sql));
        };
      const PostgresCatalog::SchemaAndInfo loaded = wait(PostgresCatalog::fetchSchemaAndInfo(main, side, 150000, rows));
      const QStringList sentWithFacts = sent;
      const QStringList sentBesideWithFacts = sentBeside;
      sent.clear();
      sentBeside.clear();
      EXPECT_EQ(loaded.tables, wait(PostgresCatalog::fetchSchema(main, side, 150000, rows)));
      EXPECT_EQ(sentBesideWithFacts, sentBeside);  // the side session sends the sizes only
      const QStringList tablesSent = sent;
      sent.clear();
      const auto facts = PostgresCatalog::fetchInfo(main);
      (void)failureOf(facts);
      // The load's session sends the tables' statements in their order, and the facts' besides.
      QStringList tablesPart = sentWithFacts;
      tablesPart.removeIf([&tablesSent](const QString& sql) { return !tablesSent.contains(sql); });
      EXPECT_EQ(tablesPart, tablesSent);
      QStringList factsPart = sentWithFacts;
      factsPart.removeIf([&tablesSent](const QString& sql) { return tablesSent.contains(sql); });
      EXPECT_EQ(factsPart, sent);
      if (factFails) {
        EXPECT_FALSE(loaded.info.has_value());
      } else {
        ASSERT_TRUE(loaded.info.has_value());
        EXPECT_EQ(loaded.info->version, QStringLiteral("15.4"));
        EXPECT_EQ(loaded.info->sizeBytes, 4242);
        EXPECT_EQ(*loaded.info, facts.result());
      }
    }
  }
}

TEST_F(LivePostgres, CatalogOfPartitionsIndexesAndKeys) {
  const ConnectionConfig c = config();
  auto setup = wait(database.openSession(c, {}, ConnectionLimiter::Lane::interactive));
  const char* statements[] = {
      "DROP TABLE IF EXISTS cat_events, cat_orders, cat_users, cat_kinds CASCADE",
      "DROP VIEW IF EXISTS cat_view",
      "DROP DOMAIN IF EXISTS cat_positive",
      "CREATE DOMAIN cat_positive AS int NOT NULL CHECK (VALUE > 0)",
      "CREATE TABLE cat_kinds (a int, b int, tags text[], amount cat_positive, "
      "note text NOT NULL DEFAULT 'none', twice int GENERATED ALWAYS AS (a * 2) STORED, PRIMARY KEY (b, a))",
      "CREATE VIEW cat_view AS SELECT 1 AS one",
      "CREATE TABLE cat_users (id int PRIMARY KEY, gone int, email text)",
      "ALTER TABLE cat_users DROP COLUMN gone",
      "COMMENT ON COLUMN cat_users.email IS 'mail'",
      "COMMENT ON TABLE cat_users IS 'people'",
      // The text "NULL" reads as no comment, as NULL does.
      "COMMENT ON COLUMN cat_kinds.note IS 'NULL'",
      "CREATE TABLE cat_orders (id int PRIMARY KEY, buyer int REFERENCES cat_users(id), "
      "CONSTRAINT second_fk FOREIGN KEY (buyer) REFERENCES cat_users(id))",
      "CREATE TABLE cat_events (id int, created_at date, kind text) PARTITION BY RANGE (created_at)",
      "CREATE INDEX cat_events_kind ON cat_events (kind)",
      "CREATE TABLE cat_events_2023 PARTITION OF cat_events FOR VALUES FROM ('2023-01-01') TO ('2024-01-01')",
      "CREATE TABLE cat_events_2024 PARTITION OF cat_events FOR VALUES FROM ('2024-01-01') TO ('2025-01-01') "
      "PARTITION BY LIST (kind)",
      "CREATE TABLE cat_events_2024_a PARTITION OF cat_events_2024 FOR VALUES IN ('a')",
      "CREATE INDEX cat_events_2024_a_gin ON cat_events_2024_a USING gin (to_tsvector('simple', kind))",
      "CREATE TABLE cat_events_other PARTITION OF cat_events DEFAULT",
      // Values long enough to be stored out of line, so that every part of the size is non-zero.
      "INSERT INTO cat_users SELECT g, (SELECT string_agg(md5(g::text || i::text), '') FROM generate_series(1, 400) i) "
      "FROM generate_series(1, 20) g",
  };
  for (const char* statement : statements) wait(setup->query(QString::fromUtf8(statement), 0, true));
  const QStringList usersSize = wait(setup->query(QStringLiteral(
      "SELECT pg_relation_size('cat_users'), pg_indexes_size('cat_users'), "
      "pg_table_size('cat_users') - pg_relation_size('cat_users')"), 1, false)).rows.value(0);
  wait(setup->release());

  const QList<SchemaTable> tables = wait(database.loadSchema(c));
  // Other test programs make and drop tables of their own in this database meanwhile, so only
  // this test's tables are compared.
  const auto ours = [](QList<SchemaTable> all) {
    all.removeIf([](const SchemaTable& table) { return !table.name.startsWith(QLatin1String("cat_")); });
    return all;
  };
  {
    // The rows read as the driver streams them give the tables that their display text gives.
    auto session = wait(database.openSession(c, {}, ConnectionLimiter::Lane::interactive));
    const PostgresCatalog::Query displayRows = [session](QString sql, int rowCap, bool uncapped) {
      return session->query(std::move(sql), rowCap, uncapped);
    };
    const PostgresCatalog::RowsQuery displayCatalogRows = [session](QString sql) -> WendriftKit::Task<PostgresCatalog::CatalogRows> {
      co_return catalogRowsOf(co_await session->query(std::move(sql), 0, true));
    };
    EXPECT_EQ(ours(wait(PostgresCatalog::fetchSchema(displayRows, {}, 0, displayCatalogRows))), ours(tables));
    wait(session->release());
  }
  QHash<QString, SchemaTable> byName;
  for (const SchemaTable& table : tables) byName.insert(table.name, table);
  EXPECT_FALSE(byName.contains(QStringLiteral("cat_events_2023")));  // partitions only inside their parent
  const SchemaTable users = byName.value(QStringLiteral("cat_users"));
  ASSERT_EQ(users.columns.size(), 2);
  EXPECT_EQ(users.columns[1].name, QStringLiteral("email"));
  EXPECT_EQ(users.columns[1].comment, QStringLiteral("mail"));  // keyed by attribute number
  EXPECT_EQ(users.comment, QStringLiteral("people"));
  EXPECT_TRUE(users.columns[0].isPrimaryKey);
  ASSERT_EQ(usersSize.size(), 3);
  EXPECT_GT(usersSize[2].toLongLong(), 0);
  EXPECT_EQ(users.size, (SchemaSize{usersSize[0].toLongLong(), usersSize[1].toLongLong(), usersSize[2].toLongLong()}));
  const SchemaTable orders = byName.value(QStringLiteral("cat_orders"));
  ASSERT_EQ(orders.columns.size(), 2);  // a column in two foreign keys appears once
  EXPECT_TRUE(orders.columns[1].isForeignKey);
  EXPECT_EQ(orders.foreignKeys.size(), 2);
  EXPECT_FALSE(byName.contains(QStringLiteral("cat_view")));  // tables only
  // Types are the catalog's names (a domain's base type, an array's _name), a domain's NOT NULL
  // counts, and a generated column's expression is not a default.
  const SchemaTable kinds = byName.value(QStringLiteral("cat_kinds"));
  const QList<SchemaColumn> expected = {
      {"a", "int4", true, false, false, {}, {}},
      {"b", "int4", true, false, false, {}, {}},
      {"tags", "_text", false, false, true, {}, {}},
      {"amount", "int4", false, false, false, {}, {}},
      {"note", "text", false, false, false, "'none'::text", {}},
      {"twice", "int4", false, false, true, {}, {}},
  };
  EXPECT_EQ(kinds.columns, expected);
  const SchemaTable events = byName.value(QStringLiteral("cat_events"));
  EXPECT_EQ(events.partitionStrategy, QStringLiteral("RANGE"));
  EXPECT_EQ(events.partitionKey, QStringLiteral("RANGE (created_at)"));
  ASSERT_EQ(events.partitions.size(), 3);
  EXPECT_EQ(events.partitions[0].bound, QStringLiteral("FROM ('2023-01-01') TO ('2024-01-01')"));
  EXPECT_TRUE(events.partitions[0].localIndexes.isEmpty());  // the inherited index is not local
  EXPECT_EQ(events.partitions[1].subStrategy, QStringLiteral("LIST"));
  ASSERT_EQ(events.partitions[1].children.size(), 1);
  const auto& leaf = events.partitions[1].children[0];
  ASSERT_EQ(leaf.localIndexes.size(), 1);
  EXPECT_EQ(leaf.localIndexes[0].method, QStringLiteral("GIN"));
  EXPECT_EQ(events.partitions[2].bound, QStringLiteral("DEFAULT"));

  // With the other system slot taken the sizes run on the load's one session, to the same tables.
  const ConnectionLimiter::Key systemKey = LiveDatabase::keyFor(c, ConnectionLimiter::Lane::system);
  ASSERT_TRUE(limiter.tryAcquire(systemKey));
  EXPECT_EQ(ours(wait(database.loadSchema(c))), ours(tables));
  EXPECT_EQ(limiter.activeCount(systemKey), 1);
  limiter.release(systemKey);

  const DatabaseInfo info = wait(database.databaseInfo(c));
  {
    // Loaded together on the load's two sessions, the tables and facts are those asked apart.
    const PostgresCatalog::SchemaAndInfo together = wait(database.loadSchemaAndInfo(c));
    EXPECT_EQ(ours(together.tables), ours(tables));
    ASSERT_TRUE(together.info.has_value());
    DatabaseInfo sameSize = *together.info;
    EXPECT_GT(sameSize.sizeBytes, 0);
    sameSize.sizeBytes = info.sizeBytes;  // other test programs grow the database meanwhile
    EXPECT_EQ(sameSize, info);
    EXPECT_EQ(limiter.activeCount(systemKey), 0);
  }
  EXPECT_EQ(info.kind, QStringLiteral("PostgreSQL"));
  EXPECT_TRUE(info.version.startsWith(QLatin1String("15.")));
  EXPECT_GT(info.sizeBytes, 0);
  EXPECT_EQ(info.role, QString::fromStdString(server.scramUser));
  EXPECT_EQ(info.roleSuper, false);
  EXPECT_EQ(info.readOnly, false);
  ASSERT_TRUE(info.functions.has_value());
  EXPECT_FALSE(info.functions->isEmpty());
  EXPECT_EQ(limiter.activeCount(LiveDatabase::keyFor(c, ConnectionLimiter::Lane::system)), 0);
}

}  // namespace
}  // namespace Wendrift::DatabaseTest
