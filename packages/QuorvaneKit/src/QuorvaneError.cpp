#include "QuorvaneKit/QuorvaneError.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace QuorvaneKit {

QuorvaneError::QuorvaneError(Kind kind) : m_kind(kind) {}

QuorvaneError QuorvaneError::rateLimited(std::optional<std::int64_t> retryAfter) {
  QuorvaneError error(Kind::rateLimited);
  error.m_retryAfter = retryAfter;
  error.m_what = error.shortCode().toStdString();
  return error;
}

QuorvaneError QuorvaneError::upstream(std::optional<QString> requestID) {
  QuorvaneError error(Kind::upstream);
  error.m_requestID = std::move(requestID);
  error.m_what = error.shortCode().toStdString();
  return error;
}

QuorvaneError QuorvaneError::http(int status, std::optional<QString> type, std::optional<QString> requestID) {
  QuorvaneError error(Kind::http);
  error.m_status = status;
  error.m_type = std::move(type);
  error.m_requestID = std::move(requestID);
  error.m_what = error.shortCode().toStdString();
  return error;
}

QuorvaneError QuorvaneError::decoding(QString message) {
  QuorvaneError error(Kind::decoding);
  error.m_message = std::move(message);
  error.m_what = "decode: " + error.m_message.toStdString();
  return error;
}

QuorvaneError QuorvaneError::transport(QString message, std::optional<WendriftKit::NetworkFailure::Kind> networkKind) {
  QuorvaneError error(Kind::transport);
  error.m_message = std::move(message);
  error.m_networkKind = networkKind;
  error.m_what = "network: " + error.m_message.toStdString();
  return error;
}

QuorvaneError QuorvaneError::appAuthFailed() {
  QuorvaneError error(Kind::appAuthFailed);
  error.m_what = error.shortCode().toStdString();
  return error;
}

QuorvaneError QuorvaneError::authFailed() {
  QuorvaneError error(Kind::authFailed);
  error.m_what = error.shortCode().toStdString();
  return error;
}

QuorvaneError QuorvaneError::notSignedIn() {
  QuorvaneError error(Kind::notSignedIn);
  error.m_what = error.shortCode().toStdString();
  return error;
}

QString QuorvaneError::shortCode() const {
  switch (m_kind) {
    case Kind::rateLimited: return QStringLiteral("429");
    case Kind::upstream: return QStringLiteral("502");
    case Kind::http: return m_type ? QString::number(m_status) + QLatin1Char(' ') + *m_type : QString::number(m_status);
    case Kind::decoding: return QStringLiteral("decode");
    case Kind::transport: return QStringLiteral("network");
    case Kind::appAuthFailed: return QStringLiteral("401 app_auth");
    case Kind::authFailed: return QStringLiteral("401 auth");
    case Kind::notSignedIn: return QStringLiteral("not_signed_in");
  }
  return {};
}

bool QuorvaneError::operator==(const QuorvaneError& other) const {
  return m_kind == other.m_kind && m_retryAfter == other.m_retryAfter && m_requestID == other.m_requestID &&
         m_status == other.m_status && m_type == other.m_type && m_message == other.m_message &&
         m_networkKind == other.m_networkKind;
}

std::optional<QuorvaneErrorBody> QuorvaneErrorBody::decode(const QByteArray& body) {
  const nlohmann::json json = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto inner = json.find("error");
  if (inner == json.end() || !inner->is_object()) return std::nullopt;
  QuorvaneErrorBody result;
  for (const auto& [key, field] : {std::pair{"type", &result.type}, std::pair{"request_id", &result.requestID}}) {
    const auto member = inner->find(key);
    if (member == inner->end() || member->is_null()) continue;
    if (!member->is_string()) return std::nullopt;
    *field = QString::fromStdString(member->get<std::string>());
  }
  return result;
}

std::optional<std::int64_t> parseRetryAfterSeconds(const QByteArray& value) {
  if (value.isEmpty()) return std::nullopt;
  const char* begin = value.constData();
  const char* end = begin + value.size();
  const bool plus = *begin == '+';
  if (plus) ++begin;
  // from_chars takes a minus sign but neither a plus nor blanks, and stops at the first non-digit.
  if (begin == end || (*begin != '-' && (*begin < '0' || *begin > '9'))) return std::nullopt;
  if (plus && *begin == '-') return std::nullopt;
  std::int64_t seconds = 0;
  const auto [stop, error] = std::from_chars(begin, end, seconds);
  if (error != std::errc() || stop != end) return std::nullopt;
  return seconds;
}

QuorvaneError transportError(const WendriftKit::NetworkFailure& failure) {
  return QuorvaneError::transport(failure.errorString(), failure.kind());
}

}  // namespace QuorvaneKit
