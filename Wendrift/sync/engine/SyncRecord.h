#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

#include "store/RowCodingParts.h"

namespace Wendrift {

// One synced row as a device writes it to the sync container: the row's columns, or its deletion,
// with the device, its sequence number, the version it was based on and when it changed.
struct SyncRecord {
  static constexpr std::int64_t kFormatVersion = 1;
  // The largest text of one field read from a file.
  static constexpr qsizetype kMaxFieldUnits = 5000000;

  QString table;
  QString id;
  // Column -> value; empty for a deletion.
  QMap<QString, DatabaseValue> fields;
  bool deleted = false;
  QString device;
  std::int64_t seq = 0;
  // "<device>:<seq>" of the version this one was made from; empty for a first version.
  QString base;
  // "<device>:<seq>" of the last version of another device this one descends from through
  // versions of its own device alone (its base when that is another device's); empty when none.
  // A device that made that version and changed the row no more can apply this one as it comes,
  // though it never saw the versions between.
  QString origin;
  double modifiedAt = 0;
  bool operator==(const SyncRecord&) const = default;

  // "<id>:<table>".
  QString recordName() const;
  // The file's name: the hex SHA-256 of the record name.
  static QString fileName(const QString& recordName);
  // "<device>:<seq>".
  QString versionTag() const { return device + QLatin1Char(':') + QString::number(seq); }

  // Compact JSON {formatVersion, table, id, fields, deleted, device, seq, base, modifiedAt}, and
  // origin when there is one (a reader that does not know it reads the rest).
  QByteArray encode() const;
  // A record file is outside input: none (the reason in `*why`) unless it is JSON of this shape,
  // its table one of the eight synced ones, its id and device 1–128 characters without "/" or
  // control characters, every field a column name of plain letters holding null, an integer, a
  // finite number or a text within kMaxFieldUnits, its seq positive and its date finite; an origin that is not a text counts as none.
  static std::optional<SyncRecord> decode(const QByteArray& bytes, QString* why = nullptr);
  // The fields alone, as in a record file; read with the same checks (none, the reason in `*why`).
  static nlohmann::json fieldsToJSON(const QMap<QString, DatabaseValue>& fields);
  static std::optional<QMap<QString, DatabaseValue>> fieldsFromJSON(const nlohmann::json& object, QString* why = nullptr);
  // The same check of an id or device name.
  static bool isPlainName(const QString& text);
};

}  // namespace Wendrift
