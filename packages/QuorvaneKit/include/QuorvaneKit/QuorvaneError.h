#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <WendriftKit/HTTPTransport.h>

namespace QuorvaneKit {

// The closed set of backend failures. It carries no user-facing sentence, only a short stable
// code (`shortCode`); the app's session turns each case into its sentence.
class QuorvaneError : public std::exception {
 public:
  enum class Kind { rateLimited, upstream, http, decoding, transport, appAuthFailed, authFailed, notSignedIn };

  static QuorvaneError rateLimited(std::optional<std::int64_t> retryAfter);
  static QuorvaneError upstream(std::optional<QString> requestID);
  static QuorvaneError http(int status, std::optional<QString> type = std::nullopt,
                            std::optional<QString> requestID = std::nullopt);
  static QuorvaneError decoding(QString message);
  // `networkKind`: why the network failed, when the failure was the network's (not the keyring's).
  static QuorvaneError transport(QString message,
                                 std::optional<WendriftKit::NetworkFailure::Kind> networkKind = std::nullopt);
  static QuorvaneError appAuthFailed();
  static QuorvaneError authFailed();
  static QuorvaneError notSignedIn();

  Kind kind() const { return m_kind; }
  const std::optional<std::int64_t>& retryAfter() const { return m_retryAfter; }
  const std::optional<QString>& requestID() const { return m_requestID; }
  int status() const { return m_status; }
  const std::optional<QString>& type() const { return m_type; }
  const QString& message() const { return m_message; }
  const std::optional<WendriftKit::NetworkFailure::Kind>& networkKind() const { return m_networkKind; }

  QString shortCode() const;
  const char* what() const noexcept override { return m_what.c_str(); }

  bool operator==(const QuorvaneError& other) const;

 private:
  explicit QuorvaneError(Kind kind);
  Kind m_kind;
  std::optional<std::int64_t> m_retryAfter;
  std::optional<QString> m_requestID;
  int m_status = 0;
  std::optional<QString> m_type;
  QString m_message;
  std::optional<WendriftKit::NetworkFailure::Kind> m_networkKind;
  std::string m_what;
};

// The error body of an unsuccessful backend answer: {"error": {"type", "request_id"}}.
struct QuorvaneErrorBody {
  std::optional<QString> type;
  std::optional<QString> requestID;
  // None when the body is not such an object ("error" missing or not an object, a member of
  // another type than string or null).
  static std::optional<QuorvaneErrorBody> decode(const QByteArray& body);
};

// A Retry-After value in whole seconds: an optional sign and digits, nothing around them, within
// a signed 64-bit integer. Anything else (an HTTP date, a fraction, blanks) gives none.
std::optional<std::int64_t> parseRetryAfterSeconds(const QByteArray& value);

// The `transport` error of a network failure, keeping its description and kind.
QuorvaneError transportError(const WendriftKit::NetworkFailure& failure);

}  // namespace QuorvaneKit
