#pragma once

#include <QList>
#include <QString>

namespace Wendrift {

// The zones offered for a date parameter: "UTC", "Local Time", then every identifier of the
// system's zone database in code-unit order (UTC itself only once).
struct TimeZoneCatalog {
  struct Zone {
    // The zone setting written when the entry is picked: "UTC", "local" or an identifier.
    QString id;
    // A readable place name, searched only.
    QString city;
    // The identifier's region, "Other" for a one-part identifier, empty for the two fixed rows.
    QString group;

    bool operator==(const Zone&) const = default;
  };

  // Built once, on first use (thread-safe), and kept for the life of the process.
  static const QList<Zone>& all();
  // The entries whose lower-cased id, city or group contains `search` trimmed of spaces and tabs
  // and lower-cased, in catalogue order; all of them for an empty query.
  static QList<Zone> filtered(const QString& search);
  // The row title: "UTC", "Local Time", or the identifier with "_" shown as spaces.
  static QString title(const Zone& zone);
  // Whether `selected` (a zone setting) marks the entry; the empty setting marks UTC.
  static bool isMarked(const Zone& zone, const QString& selected);
};

}  // namespace Wendrift
