#pragma once

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

namespace Wendrift {

// The configuration of a document parameter. Every field has a default; a configuration made
// without arguments holds exactly the defaults. Its JSON form is in ParamConfigJSON.h.
struct ParamConfig {
  // Where a select parameter's options come from: the typed list or the first column of a query.
  enum class OptionSource { csv, query };
  // How date bounds are bound: as absolute instants read in `timeZone`, or as zone-less text.
  enum class DateBindMode { timestamptz, wallClock };

  OptionSource optionSource = OptionSource::csv;
  // One option per line.
  QString csvValues;
  QString querySQL;
  // Id of the connection the option query runs on; empty means the document's own.
  QString queryConnection;
  std::int64_t cacheTTLSeconds = 300;
  bool cacheNeverExpires = false;
  std::int64_t queryTimeoutSeconds = 5;
  // The bounds an option query's time-out is held to, in seconds.
  static constexpr std::int64_t kMinQueryTimeout = 5;
  static constexpr std::int64_t kMaxQueryTimeout = 300;
  bool hasAllOption = false;
  std::optional<double> minValue;
  std::optional<double> maxValue;
  std::optional<double> step;
  QString placeholder;
  // "UTC", "local" or an IANA zone identifier.
  QString timeZone = QStringLiteral("UTC");
  DateBindMode dateBindMode = DateBindMode::timestamptz;

  // The zone date texts and relative expressions are read in: UTC for "" and "UTC", the system's
  // current zone for "local", a zone of the system's database by its identifier, else UTC.
  QTimeZone resolvedTimeZone() const;
  // The zone written into `AT TIME ZONE '…'`: always an identifier of the system's database
  // ("UTC" where `timeZone` names none), which the server reads the same way.
  QString sqlTimeZoneIdentifier() const;

  // Memberwise; an optional number equals only an equal number (NaN equals nothing).
  bool operator==(const ParamConfig&) const = default;
};

}  // namespace Wendrift
