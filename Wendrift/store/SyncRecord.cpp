#include "store/SyncRecord.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <cmath>

#include "store/StoreSyncTap.h"

namespace Wendrift {

const QStringList& StoreSyncTap::syncedTables() {
  static const QStringList tables{QStringLiteral("profile"),     QStringLiteral("tab"),
                                  QStringLiteral("document"),    QStringLiteral("cellContent"),
                                  QStringLiteral("chat"),        QStringLiteral("chatMessage"),
                                  QStringLiteral("connection"),  QStringLiteral("notification")};
  return tables;
}

QString SyncRecord::recordName() const { return id + QLatin1Char(':') + table; }

QString SyncRecord::fileName(const QString& recordName) {
  return QString::fromLatin1(QCryptographicHash::hash(recordName.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool SyncRecord::isPlainName(const QString& text) {
  if (text.isEmpty() || text.size() > 128) return false;
  for (const QChar c : text) {
    if (c == QLatin1Char('/') || c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0)) return false;
  }
  return true;
}

nlohmann::json SyncRecord::fieldsToJSON(const QMap<QString, DatabaseValue>& fields) {
  nlohmann::json object = nlohmann::json::object();
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    const std::string key = it.key().toStdString();
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            object[key] = nullptr;
          } else if constexpr (std::is_same_v<T, QString>) {
            object[key] = value.toStdString();
          } else {
            object[key] = value;
          }
        },
        it.value());
  }
  return object;
}

QByteArray SyncRecord::encode() const {
  nlohmann::json object = fieldsToJSON(fields);
  const nlohmann::json root = {{"formatVersion", kFormatVersion}, {"table", table.toStdString()},
                               {"id", id.toStdString()},          {"fields", std::move(object)},
                               {"deleted", deleted},              {"device", device.toStdString()},
                               {"seq", seq},                      {"base", base.toStdString()},
                               {"modifiedAt", modifiedAt}};
  return QByteArray::fromStdString(root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<QMap<QString, DatabaseValue>> SyncRecord::fieldsFromJSON(const nlohmann::json& object, QString* why) {
  auto refuse = [why](const char* reason) -> std::optional<QMap<QString, DatabaseValue>> {
    if (why) *why = QString::fromLatin1(reason);
    return std::nullopt;
  };
  if (!object.is_object()) return refuse("no fields");
  QMap<QString, DatabaseValue> read;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QString column = QString::fromStdString(it.key());
    if (column.isEmpty() || column.size() > 64) return refuse("a column name that is not plain");
    for (const QChar c : column) {
      if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('_')) return refuse("a column name that is not plain");
    }
    const nlohmann::json& value = it.value();
    if (value.is_null()) {
      read.insert(column, std::monostate());
    } else if (value.is_boolean()) {
      read.insert(column, std::int64_t(value.get<bool>() ? 1 : 0));
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
      read.insert(column, value.get<std::int64_t>());
    } else if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
      // A parser reads every integer without a sign as unsigned: it is still an integer.
      read.insert(column, std::int64_t(value.get<std::uint64_t>()));
    } else if (value.is_number()) {
      const double number = value.get<double>();
      if (!std::isfinite(number)) return refuse("a number that is not finite");
      read.insert(column, number);
    } else if (value.is_string()) {
      const QString field = QString::fromStdString(value.get<std::string>());
      if (field.size() > kMaxFieldUnits) return refuse("a field over its limit");
      read.insert(column, field);
    } else {
      return refuse("a field of another type");
    }
  }
  return read;
}

std::optional<SyncRecord> SyncRecord::decode(const QByteArray& bytes, QString* why) {
  auto refuse = [why](const char* reason) -> std::optional<SyncRecord> {
    if (why) *why = QString::fromLatin1(reason);
    return std::nullopt;
  };
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const nlohmann::json::exception&) {
    return refuse("not JSON");
  }
  auto text = [&](const char* key) -> std::optional<QString> {
    const auto it = root.find(key);
    if (it == root.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  };
  if (!root.is_object()) return refuse("not an object");
  const auto version = root.find("formatVersion");
  if (version == root.end() || !version->is_number_integer() || version->get<std::int64_t>() != kFormatVersion) {
    return refuse("an unknown format");
  }
  SyncRecord record;
  const auto table = text("table");
  const auto id = text("id");
  const auto device = text("device");
  const auto base = text("base");
  if (!table || !StoreSyncTap::syncedTables().contains(*table)) return refuse("not a synced table");
  if (!id || !isPlainName(*id)) return refuse("an id that is not plain");
  if (!device || !isPlainName(*device)) return refuse("a device that is not plain");
  if (!base) return refuse("no base");
  const auto deleted = root.find("deleted");
  const auto seq = root.find("seq");
  const auto modified = root.find("modifiedAt");
  const auto fields = root.find("fields");
  if (deleted == root.end() || !deleted->is_boolean()) return refuse("no deletion flag");
  if (seq == root.end() || !seq->is_number_integer() || seq->get<std::int64_t>() < 1) return refuse("no sequence number");
  if (modified == root.end() || !modified->is_number() || !std::isfinite(modified->get<double>())) return refuse("no date");
  if (fields == root.end() || !fields->is_object()) return refuse("no fields");
  record.table = *table;
  record.id = *id;
  record.device = *device;
  record.base = *base;
  record.deleted = deleted->get<bool>();
  record.seq = seq->get<std::int64_t>();
  record.modifiedAt = modified->get<double>();
  QString fieldWhy;
  std::optional<QMap<QString, DatabaseValue>> read = fieldsFromJSON(*fields, &fieldWhy);
  if (!read) {
    if (why) *why = fieldWhy;
    return std::nullopt;
  }
  record.fields = std::move(*read);
  if (!record.deleted && record.fields.value(QStringLiteral("id")) != DatabaseValue(record.id)) {
    return refuse("fields of another row");
  }
  return record;
}

}  // namespace Wendrift
