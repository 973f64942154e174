#include "connections/ConnectionsText.h"

#include <QLocale>

#include <unicode/compactdecimalformat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace Wendrift::ConnectionsText {

QDateTime wallDate(const WendriftKit::Clock& clock) {
  const auto since = clock.wallNow().time_since_epoch();
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), Qt::UTC);
}

QString relativeTime(const QDateTime& date, const QDateTime& now) {
  const std::int64_t s = date.secsTo(now);
  if (s < 60) return QStringLiteral("just now");
  if (s < 3600) return QStringLiteral("%1m ago").arg(s / 60);
  if (s < 86400) return QStringLiteral("%1h ago").arg(s / 3600);
  return QStringLiteral("%1d ago").arg(s / 86400);
}

QString absoluteTime(const QDateTime& date, const QDateTime& now) {
  const QLocale locale;
  const QDateTime local = date.toLocalTime();
  const QDate today = now.toLocalTime().date();
  const QString time = locale.toString(local.time(), QLocale::ShortFormat);
  if (local.date() == today) return QStringLiteral("Today · ") + time;
  if (local.date() == today.addDays(-1)) return QStringLiteral("Yesterday · ") + time;
  return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + time;
}

QString healthText(const std::optional<ConnectionHealth>& health) {
  if (!health) return QStringLiteral("Not checked yet");
  if (std::holds_alternative<ConnectionHealth::Checking>(health->value)) return QStringLiteral("Checking connection…");
  if (const auto* healthy = std::get_if<ConnectionHealth::Healthy>(&health->value)) {
    if (!healthy->latencyMs) return QStringLiteral("Reachable");
    return QStringLiteral("Reachable — responded in %1 ms").arg(*healthy->latencyMs);
  }
  return std::get<ConnectionHealth::Down>(health->value).message;
}

std::optional<QString> roleText(const std::optional<DatabaseInfo>& info) {
  if (!info) return std::nullopt;
  QStringList items;
  if (info->roleSuper.value_or(false)) items << QStringLiteral("superuser");
  if (info->readOnly) items << (*info->readOnly ? QStringLiteral("read-only") : QStringLiteral("read-write"));
  if (items.isEmpty()) return std::nullopt;
  return items.join(QStringLiteral(" · "));
}

QString shortVersion(const QString& version) {
  const QStringList pieces = version.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  return pieces.isEmpty() ? version : pieces.first();
}

namespace {
std::int64_t partitionIndexes(const QList<SchemaPartition>& partitions) {
  std::int64_t count = 0;
  for (const SchemaPartition& partition : partitions) {
    count += partition.localIndexes.size() + partitionIndexes(partition.children);
  }
  return count;
}
}  // namespace

std::int64_t indexCount(const QList<SchemaTable>& tables) {
  std::int64_t count = 0;
  for (const SchemaTable& table : tables) count += table.indexes.size() + partitionIndexes(table.partitions);
  return count;
}

QString statusLabel(const std::optional<ConnectionHealth>& health) {
  if (!health) return QStringLiteral("Not checked");
  if (std::holds_alternative<ConnectionHealth::Healthy>(health->value)) return QStringLiteral("Online");
  if (std::holds_alternative<ConnectionHealth::Down>(health->value)) return QStringLiteral("Offline");
  return QStringLiteral("Checking…");
}

QString icuLocaleName() {
  const QLocale locale;
  return locale.language() == QLocale::C ? QStringLiteral("en_US") : locale.name();
}

QString formatCompactCount(std::int64_t count) {
  // Nothing is approximately counted below one row.
  if (count < 1) return QStringLiteral("0");
  return QLatin1Char('~') + compactCount(count);
}

QString compactCount(std::int64_t count) {
  if (count < 1) return QString::number(std::max<std::int64_t>(count, 0));
  // Making the formatter costs far more than formatting; lists format a count per row.
  static thread_local std::unique_ptr<icu::CompactDecimalFormat> format;
  static thread_local QString formatLocale;
  const QString localeName = icuLocaleName();
  if (!format || formatLocale != localeName) {
    UErrorCode status = U_ZERO_ERROR;
    format.reset(icu::CompactDecimalFormat::createInstance(icu::Locale(localeName.toUtf8().constData()), UNUM_SHORT,
                                                           status));
    if (U_FAILURE(status)) format.reset();
    formatLocale = localeName;
  }
  if (!format) return QString::number(count);
  icu::UnicodeString out;
  format->format(int64_t(count), out);
  return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace Wendrift::ConnectionsText
