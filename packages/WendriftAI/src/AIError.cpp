#include "WendriftAI/AIError.h"

#include <QRandomGenerator>

#include <charconv>
#include <cmath>

#include "WendriftAI/AITexts.h"
#include "WendriftAI/ErrorText.h"

namespace WendriftAI {

using namespace Texts;

namespace {
const QString kAuthFailedType = QStringLiteral("auth_failed");
const QString kAppAuthFailedType = QStringLiteral("app_auth_failed");

}  // namespace

AIError::AIError(Kind kind, QString message, int code, std::optional<QString> type, std::optional<double> retryAfter)
    : UserFacingError(describe(kind, message, code, type)),
      m_kind(kind),
      m_message(std::move(message)),
      m_code(code),
      m_type(std::move(type)),
      m_retryAfter(retryAfter) {}

std::optional<AIError> AIError::from(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const AIError& caught) {
    return caught;
  } catch (...) {
    return std::nullopt;
  }
}

AIError AIError::http(QString message, std::optional<double> retryAfter) {
  return AIError(Kind::http, std::move(message), 0, std::nullopt, retryAfter);
}
AIError AIError::status(int code, std::optional<QString> type, QString detail, std::optional<double> retryAfter) {
  return AIError(Kind::status, std::move(detail), code, std::move(type), retryAfter);
}
AIError AIError::transport(QString message) { return AIError(Kind::transport, std::move(message), 0, std::nullopt, std::nullopt); }
AIError AIError::of(Kind kind) { return AIError(kind, QString(), 0, std::nullopt, std::nullopt); }

QString AIError::describe(Kind kind, const QString& message, int code, const std::optional<QString>& type) {
  switch (kind) {
    case Kind::http:
    case Kind::transport:
      return cleanProviderMessage(message);
    case Kind::status:
      return statusMessage(code, type, cleanProviderMessage(message));
    case Kind::badURL:
      return aiText(kBadURL);
    case Kind::noModels:
      return aiText(kNoModels);
    case Kind::truncated:
      return aiText(kTruncated);
    case Kind::contentFiltered:
      return aiText(kContentFiltered);
    case Kind::refused:
      return aiText(kRefused);
    case Kind::replyTooLarge:
      return aiText(kReplyTooLarge);
  }
  return {};
}

QString AIError::statusMessage(int code, const std::optional<QString>& type, const QString& detail) {
  const QString suffix = detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + u')';
  if (type == kAuthFailedType) return aiText(kSessionExpired) + suffix;
  if (type == kAppAuthFailedType) return aiText(kAppAuthFailed) + suffix;
  const QString number = QString::number(code);
  switch (code) {
    case 400:
      return detail.isEmpty() ? QStringLiteral("The provider rejected the request (HTTP 400).")
                              : aiText(kRejectedRequestHead) + detail;
    case 401:
    case 403:
      return aiText(kRejectedCredentials) + suffix;
    case 402:
      return aiText(kBilling) + suffix;
    case 404:
      return aiText(kNotFound) + suffix;
    case 413:
      return aiText(kTooLarge) + suffix;
    case 429:
      return aiText(kRateLimited) + suffix;
    case 503:
    case 529:
      return aiText(kOverloaded) + suffix;
    default:
      break;
  }
  if (code >= 500 && code <= 599) return aiText(kServerErrorHead) + number + aiText(kServerErrorTail) + suffix;
  if (!detail.isEmpty()) return detail;
  return QStringLiteral("Request failed (HTTP ") + number + QStringLiteral(").");
}

bool AIError::isOrdinaryFailure(std::exception_ptr error) {
  const std::optional<AIError> ai = from(error);
  return !(ai && ai->kind() == Kind::status && ai->type() == kAuthFailedType);
}

bool AIError::isAppAuthFailure(std::exception_ptr error) {
  const std::optional<AIError> ai = from(error);
  return ai && ai->kind() == Kind::status && ai->type() == kAppAuthFailedType;
}

QString AIError::authFailureMessage(bool updateHint) { return aiText(updateHint ? kAppAuthStreak : kAppAuthFailed); }
QString AIError::unknownFailureMessage() { return aiText(kUnknownFailure); }

bool isContextLimitError(const AIError& error) {
  if (error.kind() != AIError::Kind::status) return false;
  if (error.code() == 413) return true;
  if (error.code() != 400) return false;
  const QString text = (error.type().value_or(QString()) + u' ' + error.message()).toLower();
  static const char* const kPhrases[] = {"context_length_exceeded", "context length", "maximum context",
                                         "too many tokens", "reduce the length", "maximum_tokens",
                                         "prompt is too long"};
  for (const char* phrase : kPhrases) {
    if (text.contains(QLatin1String(phrase))) return true;
  }
  return false;
}

std::optional<QByteArray> HTTPResponseHead::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

namespace AITransportRetry {

RetryPlan plan(const AIError& error) {
  if (isContextLimitError(error)) return kNone;
  switch (error.kind()) {
    case AIError::Kind::http:
    case AIError::Kind::transport:
    case AIError::Kind::truncated:
      return kRetry;
    case AIError::Kind::status:
      return statusPlan(error.code(), error.type(), error.retryAfter());
    default:
      return kNone;
  }
}

RetryPlan statusPlan(int code, const std::optional<QString>& type, std::optional<double> retryAfter) {
  if (type == kAppAuthFailedType) return kNone;
  if (code == 401 || type == kAuthFailedType) return kRefreshAndRetry;
  if (retryAfter && *retryAfter > maxRetryAfter) return kNone;
  return kRetry;
}

double jitteredDelay(double delay, double random) {
  const double base = delay > 0 ? delay : 0;
  const double r = random <= 0 ? 0 : (random > 1 ? 1 : random);
  return base + base * r;
}

QString reason(const AIError& error) {
  switch (error.kind()) {
    case AIError::Kind::status: {
      const int code = error.code();
      if (code == 408) return aiText(kReasonTimedOut);
      if (code == 429) return aiText(kReasonRateLimited);
      if (code == 503 || code == 529) return aiText(kReasonOverloaded);
      if (code >= 500 && code <= 599) return aiText(kReasonProviderError);
      return aiText(kReasonFailed);
    }
    case AIError::Kind::http:
      return aiText(kReasonProviderError);
    case AIError::Kind::transport:
      return aiText(kReasonConnection);
    case AIError::Kind::truncated:
      return aiText(kReasonCutOff);
    default:
      return aiText(kReasonFailed);
  }
}

std::optional<double> retryAfter(const HTTPResponseHead* response) {
  if (!response) return std::nullopt;
  const std::optional<QByteArray> value = response->header("Retry-After");
  if (!value) return std::nullopt;
  qsizetype start = 0;
  qsizetype end = value->size();
  while (start < end && ((*value)[start] == ' ' || (*value)[start] == '\t')) ++start;
  while (end > start && ((*value)[end - 1] == ' ' || (*value)[end - 1] == '\t')) --end;
  if (start == end) return std::nullopt;
  // from_chars reads the C locale's decimal point whatever the process locale says.
  const char* first = value->constData() + start;
  const char* last = value->constData() + end;
  double seconds = 0;
  const auto [stop, error] = std::from_chars(first, last, seconds, std::chars_format::general);
  if (error != std::errc() || stop != last || !std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

AIError errorBody(int code, const std::optional<QJsonObject>& body, const HTTPResponseHead* response) {
  if (body) {
    const QJsonValue error = body->value(QStringLiteral("error"));
    if (error.isObject()) {
      const QJsonObject object = error.toObject();
      const QJsonValue message = object.value(QStringLiteral("message"));
      const QJsonValue type = object.value(QStringLiteral("type"));
      const QJsonValue wait = object.value(QStringLiteral("retry_after_seconds"));
      return AIError::status(code, type.isString() ? std::optional<QString>(type.toString()) : std::nullopt,
                             message.isString() ? message.toString() : QString(),
                             wait.isDouble() ? std::optional<double>(wait.toDouble()) : retryAfter(response));
    }
    if (error.isString()) return AIError::status(code, std::nullopt, error.toString(), retryAfter(response));
  }
  return AIError::status(code, std::nullopt, QString(), retryAfter(response));
}

}  // namespace AITransportRetry

UniformSource systemUniformSource() {
  return [](std::uint64_t highest) -> std::uint64_t {
    if (highest == std::numeric_limits<std::uint64_t>::max()) return QRandomGenerator::system()->generate64();
    return QRandomGenerator::system()->bounded(quint64(highest) + 1);
  };
}

double unitDraw(const UniformSource& source) {
  constexpr std::uint64_t kTop = std::uint64_t(1) << 53;
  const std::uint64_t k = source(kTop);
  if (k >= kTop) return 1.0;
  return std::ldexp(static_cast<double>(k), -53);
}

}  // namespace WendriftAI
