// The package's plain values: configuration, errors and their codes, the error body, Retry-After,
// the date rule, the records, the sign-in pair.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QuorvaneKit/QuorvaneConfig.h>
#include <QuorvaneKit/QuorvaneError.h>
#include <QuorvaneKit/QuorvanePKCE.h>
#include <QuorvaneKit/QuorvaneRecords.h>

namespace QuorvaneKit {
namespace {

TEST(QuorvaneConfigValues, EnvironmentsClaimURLAndKey) {
  EXPECT_EQ(envFromRawValue("production"), QuorvaneConfig::Env::production);
  EXPECT_EQ(envFromRawValue("integration"), QuorvaneConfig::Env::integration);
  for (const char* other : {"Production", " integration", "prod", ""}) EXPECT_FALSE(envFromRawValue(other)) << other;
  EXPECT_EQ(allEnvironments(), (QList<QuorvaneConfig::Env>{QuorvaneConfig::Env::integration, QuorvaneConfig::Env::production}));

  QuorvaneConfig config;
  for (const char* broker : {"https://broker.example", "https://broker.example/"}) {
    config.brokerURL = QUrl(broker);
    EXPECT_EQ(config.claimURL(), QUrl("https://broker.example/handoff/claim")) << broker;
  }
  EXPECT_FALSE(config.hasAppKey());
  config.appKey = " ";
  EXPECT_TRUE(config.hasAppKey());
  QuorvaneConfig other = config;
  EXPECT_EQ(other, config);
  other.accessHeaders.insert("CF-Access-Client-Id", "x");
  EXPECT_NE(other, config);
  // This build names no backend: no environment has a complete set of addresses.
  for (QuorvaneConfig::Env env : allEnvironments())
    EXPECT_FALSE(QuorvaneConfig::forEnvironment(env, "wendrift", "", QUrl("wendrift://auth/callback"), {}));
  EXPECT_TRUE(isSecureEndpoint(QUrl("https://api.example/v1")));
  for (const char* refused : {"http://api.example/v1", "/v1", "https:///v1", "file:///etc/passwd"})
    EXPECT_FALSE(isSecureEndpoint(QUrl(refused))) << refused;
}

TEST(QuorvaneErrorValues, ShortCodesAndEquality) {
  const struct {
    QuorvaneError error;
    const char* code;
  } cases[] = {
      {QuorvaneError::rateLimited(30), "429"},
      {QuorvaneError::rateLimited(std::nullopt), "429"},
      {QuorvaneError::upstream("r1"), "502"},
      {QuorvaneError::http(500), "500"},
      {QuorvaneError::http(404, "not_found"), "404 not_found"},
      {QuorvaneError::http(418, ""), "418 "},
      {QuorvaneError::http(-1), "-1"},
      {QuorvaneError::decoding("x"), "decode"},
      {QuorvaneError::transport("x"), "network"},
      {QuorvaneError::appAuthFailed(), "401 app_auth"},
      {QuorvaneError::authFailed(), "401 auth"},
      {QuorvaneError::notSignedIn(), "not_signed_in"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.shortCode(), QString::fromUtf8(c.code)) << c.code;
  EXPECT_NE(QuorvaneError::rateLimited(30), QuorvaneError::rateLimited(std::nullopt));
  EXPECT_EQ(QuorvaneError::transport("m"), QuorvaneError::transport("m"));
  EXPECT_NE(QuorvaneError::transport("m"), QuorvaneError::decoding("m"));
  EXPECT_NE(QuorvaneError::http(500, "t", "a"), QuorvaneError::http(500, "t", "b"));
}

TEST(QuorvaneErrorValues, ErrorBodyAndRetryAfter) {
  const auto empty = QuorvaneErrorBody::decode(R"({"error":{}})");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->type);
  EXPECT_FALSE(empty->requestID);
  const auto full = QuorvaneErrorBody::decode(R"({"error":{"type":null,"request_id":"r-9","x":1},"y":2})");
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->type);
  EXPECT_EQ(full->requestID, QString("r-9"));
  for (const char* bad : {"", "<html>", R"({"message":"x"})", R"({"error":"x"})", R"({"error":{"type":3}})"})
    EXPECT_FALSE(QuorvaneErrorBody::decode(bad)) << bad;

  const struct {
    const char* value;
    std::optional<std::int64_t> seconds;
  } retries[] = {{"30", 30},    {"+30", 30},  {"-5", -5},     {" 30", std::nullopt}, {"30 ", std::nullopt},
                 {"", std::nullopt}, {"1.5", std::nullopt}, {"+-3", std::nullopt},
                 {"Wed, 21 Oct 2025 07:28:00 GMT", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& r : retries) EXPECT_EQ(parseRetryAfterSeconds(r.value), r.seconds) << r.value;
}

TEST(QuorvaneRecordValues, BackendDates) {
  const QDateTime noon = QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::UTC);
  const struct {
    const char* text;
    std::optional<QDateTime> date;
  } cases[] = {
      {"2025-03-04T12:00:00+02:00", noon},
      {"2025-03-04T12:00:00.250+02:00", noon.addMSecs(250)},
      {"2025-03-04T10:00:00Z", noon},
      {"2025-03-04T10:00:00.5Z", noon.addMSecs(500)},
      {"2025-03-04 10:00:00Z", std::nullopt},
      {"2025-03-04T10:00:00", std::nullopt},
      {"2025-03-04", std::nullopt},
      {"10:00:00Z", std::nullopt},
      {"2025-02-30T10:00:00Z", std::nullopt},
      {"2025-03-04T10:00:00+24:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBackendDate(c.text), c.date) << c.text;
}

TEST(QuorvaneRecordValues, AccountAndModelDecoding) {
  const ManagedAccount account = decodeManagedAccount(R"({"sessionPercentUsed":80,"sessionResetsAt":null,"other":1})");
  EXPECT_EQ(account.sessionPercentUsed, 80);
  EXPECT_FALSE(account.weeklyPercentUsed);
  EXPECT_FALSE(account.sessionResetsAt);
  const struct {
    const char* body;
    const char* failure;
  } badAccounts[] = {{R"({"weeklyPercentUsed":12.5})", "weeklyPercentUsed"},
                     {R"({"weeklyPercentUsed":"12"})", "weeklyPercentUsed"},
                     {R"({"sessionResetsAt":1735689600})", "sessionResetsAt"},
                     {R"({"sessionResetsAt":"2025-01-01 00:00:00Z"})", "Unrecognized ISO-8601 date: 2025-01-01 00:00:00Z"}};
  for (const auto& c : badAccounts) {
    try {
      decodeManagedAccount(c.body);
      ADD_FAILURE() << c.body;
    } catch (const BackendDecodingError& error) {
      EXPECT_NE(std::string(error.what()).find(c.failure), std::string::npos) << error.what();
    }
  }

  const QList<QuorvaneModel> models = decodeModelList(
      R"({"data":[{"id":"m","display_name":"M","description":"d","supports_multimodal":true,"providerLabel":"ignored",
      "reasoning":{"toggleable":true,"default_enabled":false,"levels":["low","high"],"default_level":"low"},
      "region":" us ,eu\t,x,,","info_url":"not a url with spaces","cost":1.5}]})");
  ASSERT_EQ(models.size(), 1);
  EXPECT_FALSE(models[0].providerLabel);
  EXPECT_FALSE(models[0].isDefault);
  EXPECT_EQ(models[0].cost, 1.5);
  EXPECT_EQ(models[0].reasoning->levels, (QStringList{"low", "high"}));
  EXPECT_EQ(models[0].regionCodes(), (QStringList{"US", "EU"}));
  EXPECT_EQ(models[0].infoURLString, QString("not a url with spaces"));
  EXPECT_FALSE(models[0].infoURL());
  EXPECT_TRUE(decodeModelList(R"({"data":[]})").isEmpty());
  for (const char* bad : {R"({})", R"({"data":[{"id":"m","display_name":"M","description":"d"}]})",
                          R"({"data":[{"id":"m","description":"d","supports_multimodal":true}]})",
                          R"({"data":[{"id":"m","display_name":"M","description":"d","supports_multimodal":true,
                              "reasoning":{"toggleable":true,"default_enabled":false,"levels":[]}}]})"})
    EXPECT_THROW(decodeModelList(bad), BackendDecodingError) << bad;
}

TEST(QuorvaneRecordValues, OnlyWebAddressesGiveAnInfoLink) {
  const struct {
    const char* url;
    bool link;
  } cases[] = {{"https://models.example/fast", true}, {"http://models.example/fast", true},
               {"file:///etc/passwd", false},         {"wendrift://auth/callback?code=x", false},
               {"javascript:alert(1)", false},        {"https:///nohost", false},
               {"mailto:a@example.com", false},       {"//models.example/fast", false}};
  for (const auto& c : cases) {
    QuorvaneModel model;
    model.infoURLString = QString::fromUtf8(c.url);
    EXPECT_EQ(model.infoURL().has_value(), c.link) << c.url;
  }
}

TEST(QuorvanePKCEValues, RFC7636PairAndFreshValues) {
  // RFC 7636 appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const QuorvanePKCE a = QuorvanePKCE::make();
  const QuorvanePKCE b = QuorvanePKCE::make();
  const QRegularExpression alphabet("^[A-Za-z0-9_-]+$");
  EXPECT_EQ(a.verifier.size(), 43);
  EXPECT_EQ(a.challenge.size(), 43);
  EXPECT_EQ(a.state.size(), 22);
  for (const QString& text : {a.verifier, a.challenge, a.state}) EXPECT_TRUE(alphabet.match(text).hasMatch()) << text.toStdString();
  EXPECT_EQ(QByteArray::fromBase64(a.verifier.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
  EXPECT_EQ(QByteArray::fromBase64(a.state.toLatin1(), QByteArray::Base64UrlEncoding).size(), 16);
  EXPECT_EQ(a.challenge, pkceChallenge(a.verifier));
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_NE(a.challenge, b.challenge);
  EXPECT_NE(a.state, b.state);
}

}  // namespace
}  // namespace QuorvaneKit
