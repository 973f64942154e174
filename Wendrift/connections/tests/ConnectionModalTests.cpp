#include <gtest/gtest.h>

#include <QFile>
#include <QLoggingCategory>

#include <sys/stat.h>

#include <future>
#include <stdexcept>
#include <utility>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/PostgresTestServer.h>
#include <WendriftTest/TestEnvironment.h>

#include "../../model/tests/ModelTestSupport.h"
#include "connections/ConnectionModal.h"
#include "database/tests/HeldSecretStore.h"
#include <WendriftKit/ParseTrimmedInt.h>

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using Modal = ConnectionModal;
using TestState = ConnectionModal::TestState;

TEST(ConnectionModalFields, RulesShowOnlyOnceTouched) {
  struct Case {
    const char* key;
    QString text;
    std::optional<QString> message;
  } cases[] = {
      {"name", "  ", "Enter a name for this connection"},
      {"host", "", "Host is required"},
      {"port", "", "Port is required"},
      {"port", "54a", "Port must be a number"},
      {"port", "0", "Port must be between 1 and 65535"},
      {"port", "70000", "Port must be between 1 and 65535"},
      {"port", QString::fromUtf8("٥٤٣٢"), std::nullopt},  // Arabic-Indic digits: numeric, not parsed
      {"port", "5432", std::nullopt},
      {"database", "\t", "Database is required"},
      {"user", "me", std::nullopt},
  };
  for (const Case& c : cases) {
    Modal modal = Modal::make(std::nullopt, {}, {});
    const QString key = QString::fromLatin1(c.key);
    modal.name = modal.host = modal.port = modal.database = modal.user = c.text;
    EXPECT_EQ(modal.fieldError(key), std::nullopt) << c.key << " before touch";
    modal.markTouched(key);
    EXPECT_EQ(modal.fieldError(key), c.message) << c.key << " " << c.text.toStdString();
  }
  // The Arabic-Indic port passes the field rules yet cannot be saved or tested.
  Modal arabic = Modal::make(std::nullopt, {}, {});
  arabic.name = QStringLiteral("x");
  arabic.port = QString::fromUtf8("٥٤٣٢");
  arabic.test.value = TestState::Ok{3};
  EXPECT_FALSE(arabic.canSave());
  EXPECT_EQ(arabic.saveDisabledReason(), QStringLiteral("Enter a valid port (1–65535) first."));
}

TEST(ConnectionModalFields, TitleAndSubtitle) {
  Modal modal = Modal::make(std::nullopt, {}, {});
  EXPECT_EQ(modal.title(), QStringLiteral("New connection"));
  EXPECT_EQ(modal.subtitle(), QStringLiteral("PostgreSQL"));
  modal.host = QStringLiteral(" db.local ");
  EXPECT_EQ(modal.subtitle(), QStringLiteral("PostgreSQL · db.local"));
  EXPECT_EQ(Modal::make(ModelTest::connection("a"), {}, {}).title(), QStringLiteral("Edit connection"));
}

TEST(ConnectionModalFields, URIsNameTheFormsValues) {
  struct Case {
    QString user, host, port, database;
    SSLMode mode;
    const char* uri;
  } cases[] = {
      {"", "", "5432", "", SSLMode::require, "postgresql://host:5432/?sslmode=require"},
      {" me ", "db ", "", " app ", SSLMode::verifyCA, "postgresql://me@db :5432/app?sslmode=verify-ca"},
      {"u", "h", "54a", "d", SSLMode::disable, "postgresql://u@h:54a/d"},
      {"me@corp", "h", "1", "my db", SSLMode::verifyFull, "postgresql://me%40corp@h:1/my%20db?sslmode=verify-full"},
      {"u", "::1", "5432", "d", SSLMode::disable, "postgresql://u@[::1]:5432/d"},
      {"u", "/var/run/postgresql", "5432", "d", SSLMode::disable, "postgresql://u@%2Fvar%2Frun%2Fpostgresql:5432/d"},
  };
  for (const Case& c : cases) {
    Modal modal = Modal::make(std::nullopt, {}, {});
    modal.user = c.user;
    modal.host = c.host;
    modal.port = c.port;
    modal.database = c.database;
    modal.sslMode = c.mode;
    modal.password = QStringLiteral("s3cret");
    EXPECT_EQ(modal.connectionURI(), QString::fromUtf8(c.uri));
    EXPECT_FALSE(modal.connectionURI().contains(QStringLiteral("s3cret")));
  }
}

TEST(ConnectionModalFields, PortsNormalize) {
  struct Case {
    const char* text;
    std::optional<QString> port;
  } cases[] = {{" 05432 ", "5432"}, {"+80", "80"}, {"0", std::nullopt}, {"65536", std::nullopt},
               {"-1", std::nullopt}, {"1 2", std::nullopt}, {"", std::nullopt}, {"65535", "65535"}};
  for (const Case& c : cases) EXPECT_EQ(normalizedPort(QString::fromLatin1(c.text)), c.port) << c.text;
}

TEST(ConnectionModalCertificate, TextLimitsAndMarker) {
  const QString marker = QStringLiteral("-----BEGIN CERTIFICATE-----\n");
  Modal modal = Modal::make(std::nullopt, {}, {});
  modal.test.value = TestState::Ok{1};
  const QString exact = marker + QString(Modal::kMaxCertificateBytes - marker.size(), QLatin1Char('A'));
  modal.setRootCAText(exact);
  EXPECT_EQ(modal.rootCA, exact);
  EXPECT_EQ(modal.rootCAError, std::nullopt);
  EXPECT_EQ(modal.test, TestState{TestState::Idle{}});

  modal.test.value = TestState::Ok{1};
  modal.setRootCAText(exact + QLatin1Char('A'));
  EXPECT_EQ(modal.rootCA, exact);  // the previous text stays
  EXPECT_EQ(modal.rootCAError, QStringLiteral("Certificate is too large (max 64 KB)."));
  EXPECT_EQ(modal.test, TestState{TestState::Ok{1}});

  modal.setRootCAText(QStringLiteral("hello"));
  EXPECT_EQ(modal.rootCA, QStringLiteral("hello"));
  EXPECT_EQ(modal.rootCAError, QStringLiteral("That doesn’t look like a PEM certificate."));

  // A bundle with comments above the marker passes; bytes, not characters, count.
  EXPECT_EQ(Modal::rootCAValidationMessage(QStringLiteral("# Ünïcode bundle\n") + marker), std::nullopt);
  modal.clearRootCA();
  EXPECT_TRUE(modal.rootCA.isEmpty());
  EXPECT_EQ(modal.rootCAError, std::nullopt);
}

class CertificateFileTest : public ::testing::Test {
 protected:
  QString write(const char* name, const QByteArray& bytes) {
    const QString path = QString::fromStdString((dir / name).string());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  std::filesystem::path dir = WendriftTest::makeTempDir("cert");
};

TEST_F(CertificateFileTest, OnlyBoundedRegularUTF8FilesAreRead) {
  const QByteArray pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const QString tooLarge = QStringLiteral("Certificate is too large (max 64 KB).");
  const QString notText = QStringLiteral("Couldn’t read that file as text.");
  EXPECT_EQ(Modal::readCertificateFile(write("ok.pem", pem)).text, QString::fromLatin1(pem));
  EXPECT_EQ(Modal::readCertificateFile(write("big.pem", QByteArray(70000, 'A'))).error, tooLarge);
  EXPECT_EQ(Modal::readCertificateFile(write("edge.pem", QByteArray(65537, 'A'))).error, tooLarge);
  EXPECT_TRUE(Modal::readCertificateFile(write("fits.pem", QByteArray(65536, 'A'))).text.has_value());
  EXPECT_EQ(Modal::readCertificateFile(write("bad.pem", QByteArray("\xff\xfe-----BEGIN", 12))).error, notText);
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Modal::readCertificateFile(QString::fromStdString(fifo)).error, notText);
  EXPECT_EQ(Modal::readCertificateFile(QStringLiteral("/dev/zero")).error, notText);

  // A chosen file without the marker leaves the editor as it was.
  Modal modal = Modal::make(std::nullopt, {}, {});
  modal.rootCA = QString::fromLatin1(pem);
  modal.applyCertificateFile(Modal::readCertificateFile(write("hello.txt", "hello")));
  EXPECT_EQ(modal.rootCA, QString::fromLatin1(pem));
  EXPECT_EQ(modal.rootCAError, QStringLiteral("That doesn’t look like a PEM certificate."));
  // An empty file clears both.
  modal.applyCertificateFile(Modal::readCertificateFile(write("empty.pem", "")));
  EXPECT_TRUE(modal.rootCA.isEmpty());
  EXPECT_EQ(modal.rootCAError, std::nullopt);
}

TEST(ConnectionModalPool, StepsStayWithinOneToTwenty) {
  Connection stored = ModelTest::connection("a");
  stored.maxConnections = 25;
  Modal modal = Modal::make(stored, {}, {});
  EXPECT_EQ(modal.maxConnections, 25);
  EXPECT_FALSE(modal.canIncreasePool());
  modal.decreasePool();
  EXPECT_EQ(modal.maxConnections, 24);
  modal.maxConnections = 1;
  EXPECT_FALSE(modal.canDecreasePool());
  modal.decreasePool();
  EXPECT_EQ(modal.maxConnections, 1);
  modal.maxConnections = 20;
  modal.increasePool();
  EXPECT_EQ(modal.maxConnections, 20);
}

TEST(ConnectionModalSessionDefaults, FieldsAndScriptStayInStep) {
  const QString& header = SessionDefaults::kHeader;
  const QString& footer = SessionDefaults::kFooter;
  using Field = Modal::SessionField;
  Modal modal = Modal::make(std::nullopt, {}, {});
  modal.test.value = TestState::Ok{1};
  modal.setSessionDefault(Field::statementTimeout, QStringLiteral("30s"));
  EXPECT_EQ(modal.setupSQL, header + "\nSET statement_timeout = '30s';\n" + footer);
  EXPECT_EQ(modal.test, TestState{TestState::Idle{}});

  modal.setSessionDefault(Field::statementTimeout, QString());
  modal.applyEditedSetupSQL(QStringLiteral("SELECT 1;"));
  modal.setSessionDefault(Field::role, QStringLiteral("o'neil"));
  EXPECT_EQ(modal.setupSQL, header + "\nSET role = 'o''neil';\n" + footer + "\n\nSELECT 1;");
  EXPECT_EQ(Modal::make(std::nullopt, {}, {}).sessionDefaults, SessionDefaults{});
  modal.setSessionDefault(Field::role, QString());
  EXPECT_EQ(modal.setupSQL, QStringLiteral("SELECT 1;"));

  // A role line typed by hand between the markers fills the field; outside them it does not.
  modal.applyEditedSetupSQL(header + "\nSET role = 'admin';\n" + footer);
  EXPECT_EQ(modal.sessionDefault(Field::role), QStringLiteral("admin"));
  modal.applyEditedSetupSQL(QStringLiteral("SET role = 'admin';"));
  EXPECT_EQ(modal.sessionDefault(Field::role), QString());
  // A field is cut to 256 characters.
  modal.setSessionDefault(Field::applicationName, QString(300, QLatin1Char('x')));
  EXPECT_EQ(modal.sessionDefault(Field::applicationName).size(), 256);
}

// A save's answer, given at once.
WendriftKit::Task<std::optional<QString>> answered(std::optional<QString> error) { co_return error; }

// The fake test: waits on the manual clock, then fails with `failure` when given.
WendriftKit::Task<void> fakeTest(WendriftKit::Clock* clock, std::chrono::nanoseconds delay, std::string failure,
                                 std::vector<ConnectionConfig>* seen, ConnectionConfig config) {
  seen->push_back(config);
  co_await WendriftKit::sleep(*clock, delay);
  if (!failure.empty()) throw std::runtime_error(failure);
}

class ConnectionModalTestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    modal.clock = &clock;
    modal.name = QStringLiteral("Local");
    modal.host = QStringLiteral("localhost");
    modal.password = QStringLiteral("pw");
    modal.onTest = [this](ConnectionConfig config) { return fakeTest(&clock, delay, failure, &seen, std::move(config)); };
    modal.onChange = [this] { ++changes; };
  }
  void TearDown() override {
    modal.testTask.cancel();
    modal.copyResets.clear();
    clock.advance(1h);
    executor.runUntilIdle();
  }
  void land(std::chrono::nanoseconds step) {
    clock.advance(step);
    executor.runUntilIdle();
  }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
  std::chrono::nanoseconds delay = 1999900us;
  std::string failure;
  std::vector<ConnectionConfig> seen;
  int changes = 0;
  Modal modal = Modal::make(std::nullopt, {}, {});
};

TEST_F(ConnectionModalTestRun, TruncatedMillisecondsEnableTheSaveAndAnEditResets) {
  modal.port = QStringLiteral(" 05432 ");
  modal.testConnection();
  EXPECT_EQ(modal.test, TestState{TestState::Testing{}});
  EXPECT_FALSE(modal.canTest());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].port, 5432);
  EXPECT_EQ(seen[0].maxConnections, 4);
  land(delay);
  EXPECT_EQ(modal.test, TestState{TestState::Ok{1999}});
  EXPECT_GE(changes, 1);
  EXPECT_TRUE(modal.canSave());
  modal.resetTest();
  EXPECT_EQ(modal.test, TestState{TestState::Idle{}});
  EXPECT_EQ(modal.saveDisabledReason(), QStringLiteral("Run a successful test connection first."));
}

TEST_F(ConnectionModalTestRun, AnEditDuringATestMakesItLandIdle) {
  modal.runTest();
  modal.host = QStringLiteral("elsewhere");
  modal.resetTest();
  EXPECT_EQ(modal.test, TestState{TestState::Testing{}});
  land(3s);
  EXPECT_EQ(modal.test, TestState{TestState::Idle{}});
  EXPECT_FALSE(modal.canSave());
  // The next run starts clean.
  modal.runTest();
  land(3s);
  EXPECT_TRUE(std::holds_alternative<TestState::Ok>(modal.test.value));
}

TEST_F(ConnectionModalTestRun, AReplacedTestIsDroppedAndAFailureShowsItsText) {
  failure = "first fails";
  modal.runTest();
  failure = "second fails";
  delay = 5s;
  modal.runTest();
  land(2500ms);  // the first would have landed here
  EXPECT_EQ(modal.test, TestState{TestState::Testing{}});
  land(5s);
  EXPECT_EQ(modal.test, TestState{TestState::Failed{QStringLiteral("second fails")}});
}

TEST_F(ConnectionModalTestRun, InvalidPortOrBlankNameStartsNothing) {
  modal.port = QStringLiteral("1 2");
  modal.testConnection();
  EXPECT_EQ(modal.touched.size(), 5);
  EXPECT_EQ(modal.test, TestState{TestState::Idle{}});
  EXPECT_TRUE(seen.empty());
  modal.port = QStringLiteral("5432");
  modal.name = QStringLiteral("   ");
  EXPECT_FALSE(modal.canTest());
  EXPECT_EQ(modal.saveDisabledReason(), QStringLiteral("Enter a connection name first."));
}

TEST_F(ConnectionModalTestRun, CertificateGoesOnlyWithAVerifyingModeAndIsCheckedAtSave) {
  std::vector<std::tuple<Connection, QString, QString>> saved;
  modal.onSave = [&](Connection c, QString password, QString rootCA) {
    saved.emplace_back(c, password, rootCA);
    return answered(std::nullopt);
  };
  modal.rootCA = QStringLiteral("hello");
  modal.runTest();
  land(2s);
  EXPECT_EQ(seen.back().rootCA, std::nullopt);
  modal.save();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(std::get<0>(saved[0]).hasRootCA);
  EXPECT_EQ(std::get<2>(saved[0]), QString());
  EXPECT_EQ(std::get<1>(saved[0]), QStringLiteral("pw"));
  EXPECT_EQ(std::get<0>(saved[0]).port, QStringLiteral("5432"));

  modal.setSSLMode(SSLMode::verifyFull);
  modal.runTest();
  land(2s);
  EXPECT_EQ(seen.back().rootCA, QStringLiteral("hello"));
  modal.save();
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_EQ(modal.saveError, QStringLiteral("That doesn’t look like a PEM certificate."));
  EXPECT_EQ(modal.rootCAError, modal.saveError);
}

TEST_F(ConnectionModalTestRun, ClosingDuringATestDropsIt) {
  auto owned = std::make_unique<Modal>(Modal::make(std::nullopt, {}, {}));
  owned->clock = &clock;
  owned->name = QStringLiteral("x");
  owned->onTest = modal.onTest;
  owned->runTest();
  owned.reset();
  land(3s);  // nothing touches the freed value (the sanitizers would see it)
  SUCCEED();
}

TEST_F(ConnectionModalTestRun, CopyConfirmationResetsAfterEachCopysOwnDelay) {
  modal.markCopied();
  land(1s);
  modal.markCopied();
  land(500ms);  // the first copy's reset still fires
  EXPECT_FALSE(modal.didCopyURI);
  modal.markCopied();
  land(800ms);
  EXPECT_TRUE(modal.didCopyURI);
  land(200ms);  // the second copy's reset, due 1.4 s after it
  EXPECT_FALSE(modal.didCopyURI);
}

// ---- The model's save of the secrets ----

class SaveSecretsTest : public ModelTest::ModelFixture {};

TEST_F(SaveSecretsTest, AClearedPasswordIsRemovedAndAFailedWriteSavesNothing) {
  makeModel();
  // The secrets are the subject; a save's health check would ping a real server past the test.
  model->settingsService().healthCheckEnabled.set(false);
  Connection c = ModelTest::connection("c1");
  ASSERT_EQ(model->connectionsService().saveConnection(c, QStringLiteral("pw"), std::nullopt), std::nullopt);
  EXPECT_EQ(secrets->read(QStringLiteral("conn:c1")), QStringLiteral("pw"));
  ASSERT_EQ(model->connectionsService().saveConnection(c, QString(), std::nullopt), std::nullopt);
  EXPECT_EQ(secrets->read(QStringLiteral("conn:c1")), std::nullopt);
  EXPECT_TRUE(model->connectionsService().isPasswordMissing(c));

  // With none held, an empty password writes nothing.
  Connection other = ModelTest::connection("c2");
  ASSERT_EQ(model->connectionsService().saveConnection(other, QString(), std::nullopt), std::nullopt);
  EXPECT_FALSE(secrets->allKeys().contains(QStringLiteral("conn:c2")));

  secrets->setFailWrites(true);
  Connection third = ModelTest::connection("c3");
  const std::optional<QString> error =
      model->connectionsService().saveConnection(third, QStringLiteral("pw3"), std::nullopt);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->startsWith(QStringLiteral("Couldn’t save the password to the keyring")));
  EXPECT_EQ(model->connectionsService().connections->size(), 2);
}

ConnectionModal readyToSave(AppModel& model) {
  ConnectionModal modal = ConnectionModal::make(std::nullopt, {}, {});
  modal.name = QStringLiteral("Held");
  modal.host = QStringLiteral("db.example");
  modal.database = QStringLiteral("app");
  modal.user = QStringLiteral("me");
  modal.password = QStringLiteral("pw");
  modal.test.value = TestState::Ok{5};
  AppModel* m = &model;
  modal.onSave = [m](Connection c, QString pw, QString rootCA) {
    return m->connectionsService().saveConnectionInBackground(
        std::move(c), std::move(pw), rootCA.isEmpty() ? std::nullopt : std::optional<QString>(rootCA));
  };
  return modal;
}

TEST_F(SaveSecretsTest, ASaveWaitingOnTheKeyringLeavesTheMainThreadFreeThenLandsItsAnswer) {
  const auto modelOver = [&](std::shared_ptr<SecretStoring> store) {
    model.reset();
    AppModel::Dependencies deps;
    deps.secretStore = std::move(store);
    deps.liveBackend = false;
    deps.clock = clock.get();
    model = std::make_unique<AppModel>(std::move(deps));
    model->settingsService().healthCheckEnabled.set(false);
  };
  auto held = std::make_shared<HeldSecretStore>();
  modelOver(held);
  auto modal = std::make_unique<ConnectionModal>(readyToSave(*model));
  int changes = 0;
  modal->onChange = [&] { ++changes; };
  modal->save();  // returns while the keyring holds the write
  EXPECT_TRUE(modal->saving);
  EXPECT_FALSE(modal->canSave());
  EXPECT_EQ(modal->saveDisabledReason(), QStringLiteral("Saving…"));
  bool turned = false;
  executor.post([&] { turned = true; });
  EXPECT_TRUE(executor.runUntil([&] { return turned; }));
  EXPECT_TRUE(model->connectionsService().connections->isEmpty());
  held->letGo();
  ASSERT_TRUE(executor.runUntil([&] { return !modal->saving; }, std::chrono::seconds(30)));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(modal->saveError, std::nullopt);
  ASSERT_EQ(model->connectionsService().connections->size(), 1);
  EXPECT_EQ(held->read(QStringLiteral("conn:") + model->connectionsService().connections->first().id),
            QStringLiteral("pw"));
  EXPECT_FALSE(
      model->connectionsService().isPasswordMissing(model->connectionsService().connections->first()));

  // The editor closed while its save waits: the save still ends with the keyring and the model
  // agreeing, and nothing touches the gone editor.
  auto second = std::make_shared<HeldSecretStore>();
  modelOver(second);
  modal = std::make_unique<ConnectionModal>(readyToSave(*model));
  modal->save();
  modal.reset();
  second->letGo();
  ASSERT_TRUE(executor.runUntil([&] { return model->connectionsService().connections->size() == 1; },
                                std::chrono::seconds(30)));
  EXPECT_EQ(second->read(QStringLiteral("conn:") + model->connectionsService().connections->first().id),
            QStringLiteral("pw"));
}

TEST_F(SaveSecretsTest, ARefusedSaveKeepsEveryValueAndASecondTryGoesThrough) {
  makeModel();
  model->settingsService().healthCheckEnabled.set(false);
  ConnectionModal modal = readyToSave(*model);
  secrets->setFailWrites(true);
  modal.save();
  ASSERT_TRUE(executor.runUntil([&] { return !modal.saving; }, std::chrono::seconds(30)));
  ASSERT_TRUE(modal.saveError.has_value());
  EXPECT_TRUE(modal.saveError->startsWith(QStringLiteral("Couldn’t save the password to the keyring")));
  EXPECT_EQ(modal.password, QStringLiteral("pw"));
  EXPECT_EQ(modal.name, QStringLiteral("Held"));
  EXPECT_TRUE(model->connectionsService().connections->isEmpty());
  EXPECT_TRUE(modal.canSave());
  secrets->setFailWrites(false);
  modal.save();
  EXPECT_EQ(modal.saveError, std::nullopt);
  ASSERT_TRUE(executor.runUntil([&] { return !modal.saving; }, std::chrono::seconds(30)));
  EXPECT_EQ(modal.saveError, std::nullopt);
  EXPECT_EQ(model->connectionsService().connections->size(), 1);
}

}  // namespace
}  // namespace Wendrift

namespace Wendrift {
namespace {

// The throwaway server: verify-full against the test CA connects; a wrong password gets the
// server's refusal; after the save no file of the data folder holds the password.
// Every log line written while alive, passed on to the handler it replaced.
class CapturedLog {
 public:
  CapturedLog() { s_previous = qInstallMessageHandler(&CapturedLog::handle); }
  ~CapturedLog() { qInstallMessageHandler(s_previous); }
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    lines().append(message);
    if (s_previous) s_previous(type, context, message);
  }
  static inline QtMessageHandler s_previous = nullptr;
};

// The first certificate of the system trust store: a real CA that did not sign the test server's.
QString anotherCA() {
  QFile bundle(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
  if (!bundle.open(QIODevice::ReadOnly)) return QString();
  const QString text = QString::fromUtf8(bundle.readAll());
  const QString end = QStringLiteral("-----END CERTIFICATE-----");
  const qsizetype begin = text.indexOf(QStringLiteral("-----BEGIN CERTIFICATE-----"));
  const qsizetype stop = text.indexOf(end, begin);
  if (begin < 0 || stop < 0) return QString();
  return text.mid(begin, stop + end.size() - begin) + QLatin1Char('\n');
}

TEST_F(SaveSecretsTest, VerifyFullAgainstTheTestServerAndNoFileHoldsThePassword) {
  WENDRIFT_REQUIRE_POSTGRES(pg);
  CapturedLog::lines().clear();
  CapturedLog log;
  // Debug lines too: a password must not reach any of them.
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
  // The live database service on the real clock: its connect time-outs must not outlive a
  // manual one.
  AppModel::Dependencies deps;
  deps.store = std::make_unique<Store>(storePath());
  deps.secretStore = secrets;
  deps.liveBackend = false;
  deps.clock = &WendriftKit::Clock::system();
  model = std::make_unique<AppModel>(std::move(deps));
  AppModel& m = *model;
  QFile caFile(QString::fromStdString(pg.caFile));
  ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
  const QString ca = QString::fromUtf8(caFile.readAll());
  auto modal = std::make_unique<ConnectionModal>(ConnectionModal::make(std::nullopt, {}, {}));
  modal->clock = &WendriftKit::Clock::system();
  modal->name = QStringLiteral("Test server");
  modal->host = QString::fromStdString(pg.host);
  modal->port = QString::number(pg.port);
  modal->database = QString::fromStdString(pg.database);
  modal->user = QString::fromStdString(pg.scramUser);
  const QString password = QString::fromStdString(pg.scramPassword);
  modal->sslMode = SSLMode::verifyFull;
  modal->setRootCAText(ca);
  ASSERT_EQ(modal->rootCAError, std::nullopt);
  AppModel* model = &m;
  modal->onTest = [model](ConnectionConfig config) {
    return model->connectionsService().database().testConnection(std::move(config));
  };
  modal->onSave = [model](Connection c, QString pw, QString rootCA) {
    return model->connectionsService().saveConnectionInBackground(
        std::move(c), std::move(pw), rootCA.isEmpty() ? std::nullopt : std::optional<QString>(rootCA));
  };
  const auto runTest = [&] {
    modal->runTest();
    return executor.runUntil(
        [&] { return !std::holds_alternative<TestState::Testing>(modal->test.value); }, std::chrono::seconds(60));
  };

  modal->password = QStringLiteral("not the password");
  ASSERT_TRUE(runTest());
  const auto* failed = std::get_if<TestState::Failed>(&modal->test.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->message.contains(QStringLiteral("password"), Qt::CaseInsensitive)) << failed->message.toStdString();

  // The right password against a CA that did not sign the server's certificate.
  const QString other = anotherCA();
  if (!other.isEmpty()) {
    modal->setRootCAText(other);
    ASSERT_EQ(modal->rootCAError, std::nullopt);
    modal->password = password;
    ASSERT_TRUE(runTest());
    const auto* refused = std::get_if<TestState::Failed>(&modal->test.value);
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->message.contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << refused->message.toStdString();
    modal->setRootCAText(ca);
  }

  modal->password = password;
  modal->resetTest();
  ASSERT_TRUE(runTest());
  ASSERT_TRUE(std::holds_alternative<TestState::Ok>(modal->test.value));
  modal->save();
  ASSERT_TRUE(executor.runUntil([&] { return !modal->saving; }, std::chrono::seconds(60)));
  EXPECT_EQ(modal->saveError, std::nullopt);
  ASSERT_EQ(m.connectionsService().connections->size(), 1);
  EXPECT_TRUE(m.connectionsService().connections->first().hasRootCA);
  drainWrites(m.store());
  modal.reset();
  model->persistenceService().flushPendingSaves(true);
  drainWrites(m.store());

  const QByteArray secret = password.toUtf8();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    QFile file(QString::fromStdString(entry.path().string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(secret)) << entry.path();
  }
  EXPECT_EQ(secrets->read(QStringLiteral("conn:") + m.connectionsService().connections->first().id),
            password);
  QLoggingCategory::setFilterRules(QString());
  for (const QString& line : CapturedLog::lines()) EXPECT_FALSE(line.contains(password)) << line.toStdString();
}

}  // namespace
}  // namespace Wendrift
