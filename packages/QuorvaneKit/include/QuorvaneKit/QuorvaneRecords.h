#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace QuorvaneKit {

struct AuthedUser {
  QString id;  // upper-case, hyphenated UUID
  std::optional<QString> email;
  bool operator==(const AuthedUser&) const = default;
};

struct ManagedAccount {
  std::optional<std::int64_t> sessionPercentUsed;
  std::optional<std::int64_t> weeklyPercentUsed;
  std::optional<QDateTime> sessionResetsAt;
  std::optional<QDateTime> weeklyResetsAt;
  bool operator==(const ManagedAccount&) const = default;
};

struct ReasoningCapability {
  bool toggleable = false;
  bool defaultEnabled = false;
  QStringList levels;
  QString defaultLevel;
  bool operator==(const ReasoningCapability&) const = default;
};

struct QuorvaneModel {
  QString id;
  QString displayName;
  QString description;
  std::optional<std::int64_t> contextWindow;
  std::optional<std::int64_t> maxOutput;
  bool supportsMultimodal = false;
  std::optional<ReasoningCapability> reasoning;
  std::optional<QString> providerLabel;
  std::optional<double> cost;
  std::optional<double> intelligence;
  std::optional<QString> infoURLString;
  std::optional<QString> region;
  std::optional<bool> isDefault;

  // The page about the model, only when it is an http(s) address with a host: a server's other
  // schemes ("file:", the app's own) never reach the desktop's URL handler.
  std::optional<QUrl> infoURL() const;
  // `region` split at commas, pieces trimmed of blanks and tabs, upper-cased, only those of two
  // user-perceived characters, in order (duplicates kept).
  QStringList regionCodes() const;

  bool operator==(const QuorvaneModel&) const = default;
};

// A body that is not the expected record; `what()` names the failing path and the reason.
class BackendDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The backend's date rule: an ISO 8601 internet date-time, with or without fractional seconds,
// with "Z" or a ±hh:mm offset. A missing zone, a date or a time alone, a blank for "T" give none.
std::optional<QDateTime> parseBackendDate(const QString& text);

// Member names exactly as the backend writes them. Throw BackendDecodingError.
ManagedAccount decodeManagedAccount(const QByteArray& body);
QList<QuorvaneModel> decodeModelList(const QByteArray& body);

}  // namespace QuorvaneKit
