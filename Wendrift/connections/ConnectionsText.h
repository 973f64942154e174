#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include <WendriftKit/Clock.h>

#include "records/ConnectionHealth.h"
#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"

namespace Wendrift {

// The texts of the Connections page's rows and cards. Pure; main thread (locale formatting).
namespace ConnectionsText {

// The clock's wall time as a date (UTC).
QDateTime wallDate(const WendriftKit::Clock& clock);
// "just now" under a minute (future dates too), then whole "<n>m ago", "<n>h ago", "<n>d ago".
QString relativeTime(const QDateTime& date, const QDateTime& now);
// "Today · 14:05", "Yesterday · 09:12", else the abbreviated date with the short time.
QString absoluteTime(const QDateTime& date, const QDateTime& now);
QString healthText(const std::optional<ConnectionHealth>& health);
// "superuser · read-write" and the like; none without facts or flags.
std::optional<QString> roleText(const std::optional<DatabaseInfo>& info);
// The first space-separated piece of a server version text.
QString shortVersion(const QString& version);
// Indexes of every table plus the local indexes of their partitions at every depth.
std::int64_t indexCount(const QList<SchemaTable>& tables);
// The status capsule's label: "Online", "Offline", "Checking…", "Not checked".
QString statusLabel(const std::optional<ConnectionHealth>& health);
// A compact count with a tilde, "~1.2K", in the current locale's short compact notation; "0"
// (no tilde) for a count below 1.
QString formatCompactCount(std::int64_t count);
// An exact count in the same compact notation, without the tilde: "1.2K", "6", "0".
QString compactCount(std::int64_t count);
// The current locale's name as ICU's formatters take it; the C locale, of which ICU knows no
// language and so no plural forms ("1 minutes ago"), reads as US English.
QString icuLocaleName();

}  // namespace ConnectionsText

}  // namespace Wendrift
