// The backend session end to end: browser sign-in through the app's URL routing, the broker's
// claim and the auth client against the harness's fake auth, API and broker, each on its own TLS
// origin; the follower, the refreshes and their sentences; the reachability handler.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QUrlQuery>

#include <WendriftKit/Clock.h>
#include <WendriftKit/LoggingParts.h>
#include <WendriftTest/EventPump.h>
#include <WendriftTest/FakeQuorvaneBackend.h>

#include "account/QuorvaneSession.h"
#include "account/SessionMessages.h"
#include "account/views/AccountPageView.h"
#include "account/views/UsageView.h"
#include "shell/IncomingURLs.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using QuorvaneKit::QuorvaneError;
using WendriftTest::FakeHTTPServer;
using WendriftTest::FakeQuorvaneBackend;
using WendriftTest::pumpUntil;

class FakeReachability final : public Reachability {
 public:
  void start(std::function<void()> onOnline) override { *m_onOnline = std::move(onOnline); }
  std::shared_ptr<std::function<void()>> m_onOnline = std::make_shared<std::function<void()>>();
};

class Session : public ::testing::Test {
 protected:
  Session() { makeSession(); }

  void makeSession(std::shared_ptr<QuorvaneKit::AuthSessionStorage> kept = nullptr) {
    session.reset();
    storage = kept ? std::move(kept) : std::make_shared<QuorvaneKit::InMemoryAuthStorage>();
    QuorvaneSession::Dependencies deps;
    deps.clock = &clock;
    deps.openURL = [this](const QUrl& url) {
      opened.append(url);
      return openSucceeds;
    };
    deps.headers = [origin = backend.api.url()](const QUrl& url) {
      QHash<QString, QString> headers;
      if (url.port() == origin.port())
        headers = {{"X-Quorvane-App", "wendrift"}, {"X-Quorvane-App-Key", "app-key-1"}, {"CF-Access-Client-Secret", "gw-secret"}};
      return headers;
    };
    auto reachability = std::make_unique<FakeReachability>();
    online = reachability->m_onOnline;
    deps.reachability = std::move(reachability);
    session = std::make_unique<QuorvaneSession>(backend.config(), storage, false, std::move(deps));
    handlers.handleAuthCallback = [this](const QUrl& url) { session->handleSignInCallback(url); };
    session->start();
  }

  // Starts a sign-in and answers it from the browser with `query` (code and state filled in
  // from the opened URL where they read "<state>").
  void signInAnswering(const QString& query) {
    const qsizetype before = opened.size();
    session->beginSignIn();
    ASSERT_TRUE(pumpUntil([&] { return opened.size() > before; }));
    QString answer = query;
    answer.replace("<state>", openedState());
    routeIncomingURL(QUrl("wendrift://auth/callback?" + answer), handlers);
    ASSERT_TRUE(pumpUntil([&] { return !session->isWorking.get(); }));
  }
  QString openedState() const { return QUrlQuery(opened.last()).queryItemValue("state"); }
  QString openedChallenge() const { return QUrlQuery(opened.last()).queryItemValue("challenge"); }
  void expectClaimForNextSignIn() {
    // The broker learns the challenge once the browser has opened; the code is fixed.
    session->beginSignIn();
    ASSERT_TRUE(pumpUntil([&] { return !opened.isEmpty(); }));
    backend.expectClaim("code-1", openedChallenge(), openedState());
  }
  void completeSignIn() {
    expectClaimForNextSignIn();
    routeIncomingURL(QUrl("wendrift://auth/callback?code=code-1&state=" + openedState()), handlers);
    ASSERT_TRUE(pumpUntil([&] {
      return !session->isWorking.get() && session->models.get().size() == 1 && !session->isLoadingAccount.get() &&
             !session->isLoadingModels.get();
    }));
  }
  int apiRequests(const QByteArray& path) const {
    int count = 0;
    for (const auto& request : backend.api.requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  WendriftKit::ManualClock clock;
  FakeQuorvaneBackend backend;
  std::shared_ptr<QuorvaneKit::AuthSessionStorage> storage;
  QList<QUrl> opened;
  bool openSucceeds = true;
  std::shared_ptr<std::function<void()>> online;
  IncomingURLHandlers handlers;
  std::unique_ptr<QuorvaneSession> session;
};

TEST_F(Session, BrowserSignInEndToEnd) {
  completeSignIn();
  ASSERT_EQ(opened.size(), 1);
  // The login URL keeps its own items, then the challenge, then the state.
  const QList<QPair<QString, QString>> items = QUrlQuery(opened[0]).queryItems();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0], (QPair<QString, QString>{"lang", "en"}));
  EXPECT_EQ(items[1].first, "challenge");
  EXPECT_EQ(items[2].first, "state");
  EXPECT_EQ(opened[0].host(), "login.example");

  ASSERT_TRUE(session->authState.get());
  EXPECT_EQ(session->authState.get()->id, FakeQuorvaneBackend::userID());
  EXPECT_EQ(session->account.get()->weeklyPercentUsed, 40);
  EXPECT_FALSE(session->errorMessage.get());
  EXPECT_TRUE(session->isSignedIn());
  // Once by the sign-in itself, once by the follower; the models by the follower only.
  EXPECT_EQ(apiRequests("/v1/account"), 2);
  EXPECT_EQ(apiRequests("/v1/models"), 1);

  ASSERT_EQ(backend.broker.requests().size(), 1);
  const FakeHTTPServer::Request& claim = backend.broker.requests()[0];
  EXPECT_EQ(claim.header("Content-Type"), "application/json");
  for (const char* name : {"Authorization", "apikey", "X-Quorvane-App-Key", "CF-Access-Client-Secret"})
    EXPECT_TRUE(claim.header(name).isEmpty()) << name;
  for (const auto& request : backend.api.requests()) {
    EXPECT_TRUE(request.header("Authorization").startsWith("Bearer "));
    EXPECT_EQ(request.header("X-Quorvane-App-Key"), "app-key-1");
    EXPECT_TRUE(request.header("apikey").isEmpty());
  }
  for (const auto& request : backend.auth.requests()) {
    EXPECT_EQ(request.header("apikey"), "pk_test_publishable");
    EXPECT_TRUE(request.header("X-Quorvane-App-Key").isEmpty());
    EXPECT_TRUE(request.header("CF-Access-Client-Secret").isEmpty());
  }

  // A second callback finds nothing pending: dropped, nothing sent.
  routeIncomingURL(QUrl("wendrift://auth/callback?code=code-1&state=" + openedState()), handlers);
  WendriftTest::pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(backend.broker.requests().size(), 1);

  // Sign-out ends the session at the service and here.
  session->beginSignOut();
  ASSERT_TRUE(pumpUntil([&] { return !session->isWorking.get() && !session->authState.get(); }));
  EXPECT_FALSE(session->account.get());
  EXPECT_TRUE(session->models.get().isEmpty());
  EXPECT_FALSE(storage->retrieve(QuorvaneKit::QuorvaneAuth::kStorageKey));
}

TEST_F(Session, TheAccountPageOnScreenAsksNothingMoreOfASignIn) {
  // Signing in from the account page: the usage it then shows comes from the sign-in's own loads.
  AccountPageView page(*session, {});
  page.resize(600, 800);
  page.show();
  completeSignIn();
  WendriftTest::pumpUntil([] { return false; }, 100ms);
  ASSERT_NE(page.usageView(), nullptr);
  EXPECT_TRUE(page.usageView()->isVisible());
  EXPECT_EQ(apiRequests("/v1/account"), 2);
  EXPECT_EQ(apiRequests("/v1/models"), 1);
  // Shown again later, it asks afresh.
  page.hide();
  page.show();
  ASSERT_TRUE(pumpUntil([&] { return apiRequests("/v1/models") == 2 && !session->isLoadingModels.get(); }));
  EXPECT_EQ(apiRequests("/v1/account"), 3);
}

TEST_F(Session, CallbacksThatDoNotBelongToTheAttemptSendNothing) {
  routeIncomingURL(QUrl("wendrift://auth/callback?code=x&state=y"), handlers);
  const struct {
    const char* name;
    const char* query;
  } cases[] = {{"wrong state", "code=code-1&state=other"},
               {"no state", "code=code-1"},
               {"empty state", "code=code-1&state="},
               {"no code", "state=<state>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signInAnswering(c.query);
    EXPECT_EQ(session->errorMessage.get(), QString("Please sign in again."));
    EXPECT_FALSE(session->authState.get());
    EXPECT_FALSE(session->hasPendingSignIn());
  }
  {
    SCOPED_TRACE("case-changed state");
    session->beginSignIn();
    ASSERT_TRUE(pumpUntil([&] { return opened.size() == 5; }));
    QString state = openedState();
    const QString changed = state == state.toUpper() ? state.toLower() : state.toUpper();
    routeIncomingURL(QUrl("wendrift://auth/callback?code=code-1&state=" + changed), handlers);
    ASSERT_TRUE(pumpUntil([&] { return !session->isWorking.get(); }));
    EXPECT_EQ(session->errorMessage.get(), QString("Please sign in again."));
  }
  EXPECT_TRUE(backend.broker.requests().isEmpty());
}

TEST_F(Session, AnAttemptEndsOnCancelTimeOutOrAFailedOpen) {
  session->beginSignIn();
  ASSERT_TRUE(pumpUntil([&] { return session->hasPendingSignIn(); }));
  session->cancelSignIn();
  ASSERT_TRUE(pumpUntil([&] { return !session->isWorking.get(); }));
  EXPECT_FALSE(session->errorMessage.get());

  session->beginSignIn();
  ASSERT_TRUE(pumpUntil([&] { return session->hasPendingSignIn(); }));
  clock.advance(QuorvaneSession::kSignInTimeout - 1s);
  WendriftTest::pumpUntil([] { return false; }, 50ms);
  EXPECT_TRUE(session->isWorking.get());
  clock.advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return !session->isWorking.get(); }));
  EXPECT_EQ(session->errorMessage.get(), QString("Sign-in didn’t complete. Please try again."));
  EXPECT_FALSE(session->hasPendingSignIn());

  openSucceeds = false;
  session->beginSignIn();
  ASSERT_TRUE(pumpUntil([&] { return !session->isWorking.get(); }));
  EXPECT_EQ(session->errorMessage.get(), QString("Couldn’t open the sign-in window. Please try again."));
  EXPECT_FALSE(session->hasPendingSignIn());
  EXPECT_TRUE(backend.broker.requests().isEmpty());
}

TEST_F(Session, ClaimAnswersThatAreNotTheAttemptsStoreNothing) {
  const struct {
    const char* name;
    FakeHTTPServer::Response response;
    const char* message;
  } cases[] = {
      {"other state", FakeHTTPServer::status(200, R"({"session":{"access_token":"a","refresh_token":"r"},"state":"x"})"),
       "Please sign in again."},
      {"201", FakeHTTPServer::status(201, R"({"session":{"access_token":"a","refresh_token":"r"}})"),
       "Something went wrong (HTTP 201)."},
      {"302", FakeHTTPServer::status(302, "", {{"Location", "https://127.0.0.1:9/elsewhere"}}),
       "Something went wrong (HTTP 302)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.broker.enqueue(c.response);
    signInAnswering("code=code-1&state=<state>");
    EXPECT_EQ(session->errorMessage.get(), QString::fromUtf8(c.message));
    EXPECT_FALSE(session->authState.get());
    EXPECT_FALSE(storage->retrieve(QuorvaneKit::QuorvaneAuth::kStorageKey));
  }
  EXPECT_TRUE(backend.auth.requests().isEmpty());
}

TEST_F(Session, RedirectsFromTheAuthAndAPIServersAreFailures) {
  FakeHTTPServer target(FakeHTTPServer::Mode::tls);
  const QByteArray elsewhere = target.url("/anywhere").toEncoded();
  backend.auth.enqueue(FakeHTTPServer::status(302, "", {{"Location", elsewhere}}));
  expectClaimForNextSignIn();
  routeIncomingURL(QUrl("wendrift://auth/callback?code=code-1&state=" + openedState()), handlers);
  ASSERT_TRUE(pumpUntil([&] { return !session->isWorking.get(); }));
  EXPECT_EQ(session->errorMessage.get(), QString("Something went wrong (HTTP 302)."));
  EXPECT_FALSE(session->authState.get());

  backend.api.enqueue(FakeHTTPServer::status(307, "", {{"Location", elsewhere}}));
  backend.api.enqueue(FakeHTTPServer::status(307, "", {{"Location", elsewhere}}));
  opened.clear();
  completeSignIn();
  EXPECT_TRUE(target.requests().isEmpty());
}

TEST_F(Session, RefreshFailuresBecomeSentencesAndFlags) {
  completeSignIn();
  const struct {
    const char* name;
    FakeHTTPServer::Response response;
    const char* message;
    bool transient;
  } cases[] = {
      {"503", FakeHTTPServer::status(503, ""), "Something went wrong (HTTP 503).", true},
      {"404", FakeHTTPServer::status(404, ""), "Something went wrong (HTTP 404).", false},
      {"502", FakeHTTPServer::status(502, ""), "The service is temporarily unavailable. Please try again.", true},
      {"429", FakeHTTPServer::status(429, ""), "Too many requests — please wait a moment and try again.", false},
      {"decode", FakeHTTPServer::status(200, "{}"), "Got an unexpected response from the server.", false},
      {"app key", FakeHTTPServer::status(401, R"({"error":{"type":"app_auth_failed"}})"),
       "This build isn’t authorized with Quorvane yet. Check the app key.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.api.enqueue(c.response);
    auto load = session->refreshModels();
    ASSERT_TRUE(pumpUntil([&] { return load.isDone(); }));
    EXPECT_EQ(session->errorMessage.get(), QString::fromUtf8(c.message));
    EXPECT_EQ(session->modelsLoadFailed.get(), c.transient);
    EXPECT_TRUE(session->modelsError.get());
    EXPECT_EQ(session->models.get().size(), 1);  // the previous list stays
  }
  // A later good load of either kind clears the sentence.
  auto load = session->refreshAccount();
  ASSERT_TRUE(pumpUntil([&] { return load.isDone(); }));
  EXPECT_FALSE(session->errorMessage.get());
}

TEST_F(Session, TheNetworksReturnReloadsOnlyAfterATransientModelFailure) {
  completeSignIn();
  const int before = apiRequests("/v1/models");
  (*online)();
  WendriftTest::pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(apiRequests("/v1/models"), before);

  backend.api.enqueue(FakeHTTPServer::status(503, ""));
  auto load = session->refreshModels();
  ASSERT_TRUE(pumpUntil([&] { return load.isDone(); }));
  ASSERT_TRUE(session->modelsLoadFailed.get());
  (*online)();
  ASSERT_TRUE(pumpUntil([&] { return !session->modelsLoadFailed.get(); }));
  EXPECT_EQ(apiRequests("/v1/models"), before + 2);
}

TEST_F(Session, AStoredSessionLoadsTheAccountAndModelsAtLaunch) {
  completeSignIn();
  const int accounts = apiRequests("/v1/account");
  makeSession(storage);
  EXPECT_FALSE(session->isSignedIn());
  ASSERT_TRUE(pumpUntil([&] { return session->models.get().size() == 1 && session->account.get(); }));
  EXPECT_TRUE(session->isSignedIn());
  EXPECT_EQ(apiRequests("/v1/account"), accounts + 1);
}

QMutex g_logLock;
QStringList* g_logLines = nullptr;

void captureLogLine(QtMsgType, const QMessageLogContext&, const QString& message) {
  QMutexLocker locker(&g_logLock);
  if (g_logLines) g_logLines->append(message);
}

TEST_F(Session, NoSecretReachesTheLogOrAFile) {
  QStringList lines;
  {
    QMutexLocker locker(&g_logLock);
    g_logLines = &lines;
  }
  QLoggingCategory::setFilterRules(QStringLiteral("*=true"));
  const QtMessageHandler previous = qInstallMessageHandler(captureLogLine);
  qCInfo(WendriftKit::logCategory("backend"), "probe line");

  completeSignIn();
  auto token = session->accessToken();
  pumpUntil([&] { return token.isDone(); });
  session->beginSignOut();
  ASSERT_TRUE(pumpUntil([&] { return !session->isWorking.get() && !session->authState.get(); }));

  qInstallMessageHandler(previous);
  QLoggingCategory::setFilterRules(QString());
  {
    QMutexLocker locker(&g_logLock);
    g_logLines = nullptr;
  }
  EXPECT_TRUE(lines.join('\n').contains("probe line"));
  QStringList secrets{"code-1", "pk_test_publishable", "app-key-1", "gw-secret"};
  for (const auto& request : backend.broker.requests())
    secrets.append(QString::fromUtf8(request.body).section('"', 7, 7));  // the verifier
  for (const auto& request : backend.auth.requests()) {
    const QByteArray bearer = request.header("Authorization");
    if (bearer.startsWith("Bearer ")) secrets.append(QString::fromUtf8(bearer.mid(7)));
  }
  for (const QString& secret : secrets) {
    ASSERT_FALSE(secret.isEmpty());
    EXPECT_FALSE(lines.join('\n').contains(secret)) << secret.toStdString();
  }
  // Nothing under the test's home holds a token either.
  QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024) continue;
    const QByteArray content = file.readAll();
    for (const QString& secret : secrets) EXPECT_FALSE(content.contains(secret.toUtf8())) << file.fileName().toStdString();
  }
}

TEST(SessionMessagesTable, NetworkFailuresAndCancellations) {
  using WendriftKit::NetworkFailure;
  const struct {
    const char* name;
    std::exception_ptr error;
    std::optional<std::optional<QString>> text;
  } cases[] = {
      {"offline", std::make_exception_ptr(NetworkFailure(NetworkFailure::Kind::offline, "x")),
       std::optional(QString("You appear to be offline. Check your connection and try again."))},
      {"lost", std::make_exception_ptr(NetworkFailure(NetworkFailure::Kind::connectionLost, "x")),
       std::optional(QString("You appear to be offline. Check your connection and try again."))},
      {"timed out", std::make_exception_ptr(NetworkFailure(NetworkFailure::Kind::timedOut, "x")),
       std::optional(QString("The connection timed out. Please try again."))},
      {"other", std::make_exception_ptr(NetworkFailure(NetworkFailure::Kind::other, "x")),
       std::optional(QString("Couldn’t reach Wendrift. Please try again."))},
      {"cancelled", std::make_exception_ptr(NetworkFailure(NetworkFailure::Kind::cancelled, "x")), std::nullopt},
      {"task cancelled", std::make_exception_ptr(WendriftKit::CancellationError()), std::nullopt},
      {"transport cancelled",
       std::make_exception_ptr(QuorvaneError::transport("x", NetworkFailure::Kind::cancelled)), std::nullopt},
      {"transport -999", std::make_exception_ptr(QuorvaneError::transport("Code=-999 \"cancelled\"")), std::nullopt},
      {"transport", std::make_exception_ptr(QuorvaneError::transport("Invalid login URL")),
       std::optional(QString("Network error: Invalid login URL"))},
      {"window closed", std::make_exception_ptr(SignInWindowError(SignInWindowError::Kind::cancelled)),
       std::optional(std::optional<QString>())},
      {"something else", std::make_exception_ptr(std::runtime_error("x")),
       std::optional(QString("Something went wrong. Please try again."))},
      {"not signed in", std::make_exception_ptr(QuorvaneError::notSignedIn()),
       std::optional(QString("Please sign in again."))},
  };
  for (const auto& c : cases) EXPECT_EQ(signInErrorText(c.error), c.text) << c.name;
  EXPECT_TRUE(isTransientFailure(std::make_exception_ptr(QuorvaneError::http(500))));
  EXPECT_FALSE(isTransientFailure(std::make_exception_ptr(QuorvaneError::http(499))));
  EXPECT_FALSE(isTransientFailure(std::make_exception_ptr(std::runtime_error("x"))));
}

}  // namespace
}  // namespace Wendrift
