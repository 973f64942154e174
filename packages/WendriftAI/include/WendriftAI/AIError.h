#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include <WendriftKit/UserFacingError.h>

namespace WendriftAI {

// Every failure of a model request: its description is the finished sentence shown to the user.
// Immutable; any thread.
class AIError final : public WendriftKit::UserFacingError {
 public:
  // replyTooLarge: one streamed event ran past the reader's cap; asking again would only
  // download it again.
  enum class Kind { http, status, transport, badURL, noModels, truncated, contentFiltered, refused, replyTooLarge };

  // The provider sent an error inside its stream (also: a model with no wire format).
  static AIError http(QString message, std::optional<double> retryAfter = std::nullopt);
  // The response's status was not a success.
  static AIError status(int code, std::optional<QString> type, QString detail, std::optional<double> retryAfter);
  // The endpoint could not be reached, or the connection dropped mid-response.
  static AIError transport(QString message);
  static AIError of(Kind kind);

  Kind kind() const { return m_kind; }
  // http, transport: the message; status: the provider's detail (raw, empty when none).
  const QString& message() const { return m_message; }
  int code() const { return m_code; }
  const std::optional<QString>& type() const { return m_type; }
  // The wait the provider asked for (http and status only).
  std::optional<double> retryAfter() const { return m_retryAfter; }

  // The AIError inside `error`, if it holds one.
  static std::optional<AIError> from(std::exception_ptr error);
  // The text of a status error with an already tidied detail.
  static QString statusMessage(int code, const std::optional<QString>& type, const QString& detail);
  // False only for a status error of type "auth_failed".
  static bool isOrdinaryFailure(std::exception_ptr error);
  // A status error of type "app_auth_failed".
  static bool isAppAuthFailure(std::exception_ptr error);
  static QString authFailureMessage(bool updateHint);
  static QString unknownFailureMessage();

 private:
  AIError(Kind kind, QString message, int code, std::optional<QString> type, std::optional<double> retryAfter);
  static QString describe(Kind kind, const QString& message, int code, const std::optional<QString>& type);

  Kind m_kind;
  QString m_message;
  int m_code = 0;
  std::optional<QString> m_type;
  std::optional<double> m_retryAfter;
};

// The request was too long for the model's context (a status 413, or a 400 that says so).
bool isContextLimitError(const AIError& error);

// One pending retry of a chat's reply.
struct RetryStatus {
  std::int64_t attempt = 0;
  std::int64_t maxAttempts = 0;
  QString reason;
  QString message;
  std::optional<QDateTime> retryAt;

  // The number of this retry and how many there can be, for display.
  std::int64_t shownAttempt() const { return attempt - 1 > 1 ? attempt - 1 : 1; }
  std::int64_t shownLimit() const { return maxAttempts - 1 > 1 ? maxAttempts - 1 : 1; }

  bool operator==(const RetryStatus&) const = default;
};

// The head of an HTTP response, as the retry policy reads it.
struct HTTPResponseHead {
  int status = 0;
  QList<QPair<QByteArray, QByteArray>> headers;

  // The first header of that name (names compare case-insensitively).
  std::optional<QByteArray> header(const QByteArray& name) const;
};

// The retry policy of the reply loop over AIError values. Pure; any thread.
namespace AITransportRetry {

inline constexpr double maxRetryAfter = 300.0;

struct RetryPlan {
  bool retry = false;
  bool refreshToken = false;
  bool operator==(const RetryPlan&) const = default;
};
inline constexpr RetryPlan kNone{false, false};
inline constexpr RetryPlan kRetry{true, false};
inline constexpr RetryPlan kRefreshAndRetry{true, true};

RetryPlan plan(const AIError& error);
RetryPlan statusPlan(int code, const std::optional<QString>& type, std::optional<double> retryAfter);
// base + base × r, base = the delay when above 0 (else 0), r clamped to [0, 1].
double jitteredDelay(double delay, double random);
QString reason(const AIError& error);
// The response's Retry-After header as decimal seconds (trimmed of spaces and tabs, wholly
// consumed, locale-independent); none without a response, a header or a finite number.
std::optional<double> retryAfter(const HTTPResponseHead* response);
// A status error from a failed response's code, its body as a JSON object (if it was one) and
// its head.
AIError errorBody(int code, const std::optional<QJsonObject>& body, const HTTPResponseHead* response);

}  // namespace AITransportRetry

// A uniform source of whole numbers: `draw(highest)` is uniform over [0, highest]. Any thread.
using UniformSource = std::function<std::uint64_t(std::uint64_t highest)>;
// The system's secure source.
UniformSource systemUniformSource();
// A uniform number in [0, 1], both included: an integer k from [0, 2^53]; 2^53 gives 1.
double unitDraw(const UniformSource& source);

}  // namespace WendriftAI
