#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "WendriftAI/AIError.h"
#include "WendriftAI/ErrorText.h"

namespace WendriftAI {
namespace {

TEST(AIError, StatusTextsFollowTheCodeAndType) {
  struct Case {
    int code;
    std::optional<QString> type;
    QString detail;
    QString text;
  };
  const std::vector<Case> cases = {
      {404, std::nullopt, "  no such model  ",
       "The model or endpoint wasn’t found — check the model name and base URL. (No such model)"},
      {400, std::nullopt, "", "The provider rejected the request (HTTP 400)."},
      {400, std::nullopt, "bad field", "The provider rejected the request: Bad field"},
      {418, std::nullopt, "", "Request failed (HTTP 418)."},
      {418, std::nullopt, "teapot", "Teapot"},
      {502, std::nullopt, "", "The model provider had a server error (HTTP 502) — try again shortly."},
      {529, std::nullopt, "", "The model provider is overloaded right now — try again in a moment."},
      {401, QString("app_auth_failed"), "", "Couldn’t authenticate with the service. Please try again later."},
      {401, std::nullopt, "", "The provider rejected your credentials — check the API key in Settings → AI assistant."},
      {403, QString("auth_failed"), "x", "Your session expired. (X)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(userMessage(AIError::status(c.code, c.type, c.detail, 5)), c.text);
  }
  EXPECT_EQ(userMessage(AIError::of(AIError::Kind::badURL)), "That base URL isn’t valid.");
  EXPECT_EQ(userMessage(AIError::http("  \"quoted\"  ")), "Quoted");
}

TEST(AIError, ContextLimitsRetryPlansAndReasons) {
  EXPECT_TRUE(isContextLimitError(AIError::status(400, std::nullopt, "PROMPT IS TOO LONG", std::nullopt)));
  EXPECT_TRUE(isContextLimitError(AIError::status(400, QString("context_length_exceeded"), "", std::nullopt)));
  EXPECT_TRUE(isContextLimitError(AIError::status(413, std::nullopt, "", std::nullopt)));
  EXPECT_FALSE(isContextLimitError(AIError::status(500, std::nullopt, "context length", std::nullopt)));
  EXPECT_FALSE(isContextLimitError(AIError::http("maximum context")));

  using namespace AITransportRetry;
  EXPECT_EQ(statusPlan(500, std::nullopt, 300), kRetry);
  EXPECT_EQ(statusPlan(500, std::nullopt, 301), kNone);
  EXPECT_EQ(statusPlan(401, std::nullopt, std::nullopt), kRefreshAndRetry);
  EXPECT_EQ(statusPlan(401, QString("app_auth_failed"), std::nullopt), kNone);
  EXPECT_EQ(statusPlan(400, QString("auth_failed"), 999), kRefreshAndRetry);
  EXPECT_EQ(plan(AIError::status(413, std::nullopt, "", std::nullopt)), kNone);
  EXPECT_EQ(plan(AIError::of(AIError::Kind::truncated)), kRetry);
  EXPECT_EQ(plan(AIError::of(AIError::Kind::refused)), kNone);
  EXPECT_EQ(reason(AIError::status(408, std::nullopt, "", std::nullopt)), "Request timed out");
  EXPECT_EQ(reason(AIError::status(503, std::nullopt, "", std::nullopt)), "Provider overloaded");
  EXPECT_EQ(reason(AIError::status(500, std::nullopt, "", std::nullopt)), "Provider error");
  EXPECT_EQ(reason(AIError::transport("x")), "Connection issue");
  EXPECT_EQ(jitteredDelay(10, 2), 20);
  EXPECT_EQ(jitteredDelay(-3, 0.5), 0);
}

TEST(AIError, ErrorBodiesAndRetryAfterHeaders) {
  HTTPResponseHead head{429, {{"retry-after", " 7\t"}}};
  const AIError fromObject = AITransportRetry::errorBody(
      429,
      QJsonObject{{"error", QJsonObject{{"message", "slow down"}, {"type", "rate"}, {"retry_after_seconds", 12}}}},
      &head);
  EXPECT_EQ(fromObject.message(), "slow down");
  EXPECT_EQ(fromObject.type(), QString("rate"));
  EXPECT_EQ(fromObject.retryAfter(), 12.0);
  const AIError fromString = AITransportRetry::errorBody(500, QJsonObject{{"error", "plain"}}, &head);
  EXPECT_EQ(fromString.message(), "plain");
  EXPECT_FALSE(fromString.type());
  EXPECT_EQ(fromString.retryAfter(), 7.0);
  const AIError topLevel = AITransportRetry::errorBody(500, QJsonObject{{"retry_after_seconds", 3}}, nullptr);
  EXPECT_FALSE(topLevel.retryAfter());

  const std::vector<std::pair<QByteArray, std::optional<double>>> headers = {
      {"7", 7.0}, {"1.5", 1.5}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"", std::nullopt},
      {"5s", std::nullopt}, {"-2", -2.0}, {"nan", std::nullopt}};
  // A decimal comma locale must not change how "1.5" reads.
  const char* saved = std::setlocale(LC_ALL, nullptr);
  const std::string restore = saved ? saved : "C";
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  for (const auto& [text, seconds] : headers) {
    SCOPED_TRACE(text.toStdString());
    HTTPResponseHead one{200, {{"Retry-After", text}}};
    EXPECT_EQ(AITransportRetry::retryAfter(&one), seconds);
  }
  std::setlocale(LC_ALL, restore.c_str());
  if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
}

TEST(RetryStatus, ShownNumbers) {
  EXPECT_EQ((RetryStatus{2, 11, "", "", std::nullopt}.shownAttempt()), 1);
  EXPECT_EQ((RetryStatus{2, 11, "", "", std::nullopt}.shownLimit()), 10);
  EXPECT_EQ((RetryStatus{1, 1, "", "", std::nullopt}.shownLimit()), 1);
}

}  // namespace
}  // namespace WendriftAI
