// The auth client against the harness's fake auth service, on a manual clock: renewal, its races
// with sign-in and sign-out, the launch read of the stored session.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

#include <WendriftKit/Clock.h>
#include <WendriftKit/HTTPTransport.h>
#include <WendriftTest/FakeQuorvaneBackend.h>

#include "QuorvaneKit/QuorvaneAuth.h"
#include "TestPump.h"

namespace QuorvaneKit {
namespace {

using namespace std::chrono_literals;
using Testing::await;
using Testing::failureOf;
using Testing::pumpUntil;
using WendriftTest::FakeHTTPServer;
using WendriftTest::FakeQuorvaneBackend;

// In memory, with a switch that makes every call fail as a locked keyring does.
class SwitchableStorage final : public AuthSessionStorage {
 public:
  void store(const QString& key, const QByteArray& value) override {
    check();
    inner.store(key, value);
  }
  std::optional<QByteArray> retrieve(const QString& key) override {
    check();
    return inner.retrieve(key);
  }
  void remove(const QString& key) override {
    check();
    inner.remove(key);
  }
  std::optional<QByteArray> stored() { return inner.retrieve(QuorvaneAuth::kStorageKey); }

  std::atomic<bool> locked{false};
  std::atomic<int> writes{0};
  InMemoryAuthStorage inner;

 private:
  void check() {
    if (locked) throw QuorvaneError::transport("keychain -128: the keyring is locked");
  }
};

class AuthClient : public ::testing::Test {
 protected:
  std::int64_t wallSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
  }
  std::unique_ptr<QuorvaneAuth> makeAuth(bool autoRefresh = false) {
    return std::make_unique<QuorvaneAuth>(backend.config(), storage, autoRefresh, transport, clock);
  }
  // Signs in with a token that lives `lifetime` seconds.
  std::unique_ptr<QuorvaneAuth> signedIn(std::int64_t lifetime) {
    auto auth = makeAuth();
    auth->start();
    pumpUntil([&] { return auth->hasLoaded(); });
    const FakeQuorvaneBackend::Tokens tokens = backend.issue(wallSeconds(), lifetime);
    EXPECT_EQ(await(auth->signIn(tokens.access, tokens.refresh)).id, FakeQuorvaneBackend::userID());
    return auth;
  }
  QString storedAccessToken() {
    const std::optional<QByteArray> bytes = storage->stored();
    return bytes ? QJsonDocument::fromJson(*bytes).object().value("access_token").toString() : QString();
  }
  FakeHTTPServer::Response heldRefreshAnswer() {
    FakeHTTPServer::Response late = FakeHTTPServer::status(
        200, R"({"access_token":"late-access","refresh_token":"late-refresh","expires_in":3600})");
    late.holdHead = true;
    return late;
  }

  WendriftKit::ManualClock clock;
  WendriftKit::HTTPTransport transport{clock};
  FakeQuorvaneBackend backend;
  std::shared_ptr<SwitchableStorage> storage = std::make_shared<SwitchableStorage>();
};

TEST_F(AuthClient, SignInKeepsTheSessionAndSendsTheKeyToTheAuthOriginOnly) {
  auto auth = signedIn(3600);
  ASSERT_EQ(backend.auth.requests().size(), 1);
  const FakeHTTPServer::Request& request = backend.auth.requests()[0];
  EXPECT_EQ(request.path, "/auth/v1/user");
  EXPECT_EQ(request.header("apikey"), "pk_test_publishable");
  EXPECT_TRUE(request.header("Authorization").startsWith("Bearer "));
  const QJsonObject stored = QJsonDocument::fromJson(*storage->stored()).object();
  EXPECT_EQ(stored.value("user").toObject().value("id").toString(), FakeQuorvaneBackend::userID());
  EXPECT_EQ(await(auth->currentUser())->email, FakeQuorvaneBackend::userEmail());
  // Fresh: no renewal.
  EXPECT_EQ(await(auth->accessToken()), stored.value("access_token").toString());
  EXPECT_EQ(backend.refreshCount(), 0);
}

TEST_F(AuthClient, ThreeCallersOfAnExpiredTokenShareOneRefresh) {
  auto auth = signedIn(3600);
  clock.advance(3541s);  // within the minute before expiry
  WendriftKit::Task<QString> a = auth->accessToken();
  WendriftKit::Task<QString> b = auth->accessToken();
  WendriftKit::Task<QString> c = auth->accessToken();
  const QString renewed = await(a);
  EXPECT_EQ(await(b), renewed);
  EXPECT_EQ(await(c), renewed);
  EXPECT_EQ(backend.refreshCount(), 1);
  EXPECT_EQ(storedAccessToken(), renewed);
  const FakeHTTPServer::Request& refresh = backend.auth.requests().last();
  EXPECT_TRUE(refresh.header("Authorization").isEmpty());
  EXPECT_TRUE(refresh.body.contains("refresh_token"));
  // The renewed token counts from its receipt.
  clock.advance(3500s);
  EXPECT_EQ(await(auth->accessToken()), renewed);
  EXPECT_EQ(backend.refreshCount(), 1);
}

TEST_F(AuthClient, ARefreshAnswerOfAnEndedSessionIsDropped) {
  {
    SCOPED_TRACE("across a sign-out");
    auto auth = signedIn(30);
    backend.auth.enqueue(heldRefreshAnswer());
    WendriftKit::Task<QString> token = auth->accessToken();
    ASSERT_TRUE(pumpUntil([&] { return backend.refreshCount() == 1; }));
    await(auth->signOut());
    backend.auth.release();
    EXPECT_EQ(failureOf(token), QuorvaneError::notSignedIn());
    EXPECT_FALSE(await(auth->currentUser()));
    EXPECT_FALSE(storage->stored());
  }
  {
    SCOPED_TRACE("across a new sign-in");
    auto auth = signedIn(30);
    backend.auth.enqueue(heldRefreshAnswer());
    WendriftKit::Task<QString> token = auth->accessToken();
    ASSERT_TRUE(pumpUntil([&] { return backend.auth.requests().last().path.startsWith("/auth/v1/token"); }));
    const FakeQuorvaneBackend::Tokens next = backend.issue(wallSeconds(), 3600);
    await(auth->signIn(next.access, next.refresh));
    backend.auth.release();
    EXPECT_EQ(await(token), next.access);
    EXPECT_EQ(storedAccessToken(), next.access);
    EXPECT_EQ(await(auth->accessToken()), next.access);
  }
}

TEST_F(AuthClient, ARefusedRefreshEndsTheSessionAndANetworkFailureKeepsIt) {
  auto auth = signedIn(30);
  auto changes = auth->authStateChanges();
  backend.auth.enqueue(FakeHTTPServer::status(503, ""));
  EXPECT_EQ(failureOf(auth->accessToken()), QuorvaneError::http(503));
  EXPECT_TRUE(await(auth->currentUser()));

  FakeHTTPServer::Response dropped = FakeHTTPServer::status(200, "{");
  dropped.drop = true;
  backend.auth.enqueue(dropped);
  auto lost = failureOf(auth->accessToken());
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->kind(), QuorvaneError::Kind::transport);
  EXPECT_TRUE(await(auth->currentUser()));
  EXPECT_TRUE(storage->stored());

  backend.auth.enqueue(FakeHTTPServer::status(400, R"({"error":"invalid_grant"})"));
  EXPECT_EQ(failureOf(auth->accessToken()), QuorvaneError::authFailed());
  EXPECT_FALSE(await(auth->currentUser()));
  EXPECT_FALSE(storage->stored());
  // The stream's first element is the state it was made in, then the end of the session.
  auto first = await(Testing::nextElement(changes));
  auto second = await(Testing::nextElement(changes));
  EXPECT_TRUE(first.value().has_value());
  EXPECT_FALSE(second.value().has_value());
}

TEST_F(AuthClient, SignOutEndsTheLocalSessionAlsoWhenTheServiceNoLongerKnowsIt) {
  for (int status : {204, 401, 403, 404}) {
    SCOPED_TRACE(status);
    auto auth = signedIn(3600);
    backend.auth.enqueue(FakeHTTPServer::status(status, ""));
    await(auth->signOut());
    EXPECT_FALSE(await(auth->currentUser()));
    EXPECT_FALSE(storage->stored());
    EXPECT_EQ(backend.auth.requests().last().path, "/auth/v1/logout?scope=global");
  }
  auto auth = signedIn(3600);
  backend.auth.enqueue(FakeHTTPServer::status(500, ""));
  EXPECT_EQ(failureOf(auth->signOut()), QuorvaneError::http(500));
  EXPECT_TRUE(await(auth->currentUser()));
  EXPECT_TRUE(storage->stored());
}

TEST_F(AuthClient, TheLaunchReadsMovesAndRenewsTheStoredSession) {
  {
    auto auth = signedIn(3600);
  }
  // An older key's value moves to the current one.
  const QByteArray kept = *storage->stored();
  storage->inner.remove(QuorvaneAuth::kStorageKey);
  storage->inner.store(QuorvaneAuth::kOlderStorageKey, kept);
  auto auth = makeAuth();
  auto changes = auth->authStateChanges();
  auth->start();
  auto first = await(Testing::nextElement(changes));
  ASSERT_TRUE(first.value().has_value());
  EXPECT_EQ(first.value()->id, FakeQuorvaneBackend::userID());
  EXPECT_EQ(storage->stored(), kept);
  EXPECT_FALSE(storage->inner.retrieve(QuorvaneAuth::kOlderStorageKey));
  EXPECT_EQ(backend.refreshCount(), 0);

  // Relaunched an hour later: renewed before the first element goes out.
  auth.reset();
  clock.setWallTime(clock.wallNow() + 3600s);
  auth = makeAuth();
  changes = auth->authStateChanges();
  auth->start();
  first = await(Testing::nextElement(changes));
  EXPECT_TRUE(first.value().has_value());
  EXPECT_EQ(backend.refreshCount(), 1);
  EXPECT_NE(storage->stored(), kept);
}

TEST_F(AuthClient, AnUnreadableStoreSignsOutAndLeavesTheItem) {
  {
    auto auth = signedIn(3600);
  }
  const QByteArray kept = *storage->stored();
  storage->locked = true;
  auto auth = makeAuth();
  auth->start();
  auto changes = auth->authStateChanges();
  auto first = await(Testing::nextElement(changes));
  EXPECT_FALSE(first.value().has_value());
  EXPECT_EQ(failureOf(auth->accessToken()), QuorvaneError::notSignedIn());
  storage->locked = false;
  EXPECT_EQ(storage->stored(), kept);
}

TEST_F(AuthClient, AutomaticRenewalRunsAMinuteBeforeExpiry) {
  auto auth = makeAuth(true);
  auth->start();
  pumpUntil([&] { return auth->hasLoaded(); });
  const FakeQuorvaneBackend::Tokens tokens = backend.issue(wallSeconds(), 600);
  await(auth->signIn(tokens.access, tokens.refresh));
  clock.advance(539s);
  Testing::pumpTurns(20);
  EXPECT_EQ(backend.refreshCount(), 0);
  clock.advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return storedAccessToken() != tokens.access; }));
  EXPECT_EQ(backend.refreshCount(), 1);
}

}  // namespace
}  // namespace QuorvaneKit
