#include "WendriftKit/TimeZoneRules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace WendriftKit {

namespace {

QString zoneInfoDirectory() {
  const QByteArray configured = qgetenv("TZDIR");
  return configured.isEmpty() ? QStringLiteral("/usr/share/zoneinfo") : QString::fromLocal8Bit(configured);
}

// The names of the zones ("Z") and links ("L") of the compiled database's source, which lists
// exactly the IANA names (no offset ids, no POSIX rules).
QSet<QString> namesFromTzdataSource(const QString& directory) {
  QSet<QString> names;
  QFile file(directory + QStringLiteral("/tzdata.zi"));
  if (!file.open(QIODevice::ReadOnly)) return names;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.startsWith("Z ")) {
      const QList<QByteArray> parts = line.split(' ');
      if (parts.size() > 1) names.insert(QString::fromLatin1(parts[1]));
    } else if (line.startsWith("L ")) {
      const QList<QByteArray> parts = line.split(' ');
      if (parts.size() > 2) names.insert(QString::fromLatin1(parts[2]));
    }
  }
  return names;
}

// Without the source file: the compiled zone files of the tree, less its copies and aliases
// of the local zone.
QSet<QString> namesFromZoneFiles(const QString& directory) {
  QSet<QString> names;
  const QDir root(directory);
  QDirIterator it(directory, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString name = root.relativeFilePath(path);
    if (name.startsWith(QLatin1String("posix/")) || name.startsWith(QLatin1String("right/")) ||
        name == QLatin1String("posixrules") || name == QLatin1String("localtime") || name.contains(u'.'))
      continue;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.read(4) == "TZif") names.insert(name);
  }
  return names;
}

struct ZoneDatabase {
  QSet<QString> names;
  QList<QString> sorted;

  ZoneDatabase() {
    const QString directory = zoneInfoDirectory();
    QSet<QString> found = namesFromTzdataSource(directory);
    if (found.isEmpty()) found = namesFromZoneFiles(directory);
    for (const QString& name : std::as_const(found)) {
      // Qt must read the zone too, or nothing computed here could use it.
      if (QTimeZone(name.toUtf8()).isValid()) names.insert(name);
    }
    sorted = QList<QString>(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
  }
};

const ZoneDatabase& database() {
  static const ZoneDatabase instance;
  return instance;
}

constexpr qint64 kDayMSecs = 86'400'000;

}  // namespace

bool isSystemZoneIdentifier(QStringView identifier) {
  if (identifier.isEmpty()) return false;
  return database().names.contains(identifier.toString());
}

const QList<QString>& systemZoneIdentifiers() { return database().sorted; }

QTimeZone resolveTimeZone(QStringView setting) {
  if (setting.isEmpty() || setting == u"UTC") return QTimeZone::utc();
  if (setting == u"local") {
    const QTimeZone system = QTimeZone::systemTimeZone();
    return system.isValid() ? system : QTimeZone::utc();
  }
  if (!isSystemZoneIdentifier(setting)) return QTimeZone::utc();
  return QTimeZone(setting.toUtf8());
}

QString sqlTimeZoneIdentifier(QStringView setting) {
  if (setting.isEmpty() || setting == u"UTC") return QStringLiteral("UTC");
  if (setting == u"local") {
    const QString system = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    return isSystemZoneIdentifier(system) ? system : QStringLiteral("UTC");
  }
  return isSystemZoneIdentifier(setting) ? setting.toString() : QStringLiteral("UTC");
}

QString timeZoneOffsetLabel(const QTimeZone& zone, const QDateTime& at) {
  const int offset = zone.isValid() ? zone.offsetFromUtc(at) : 0;
  const int magnitude = std::abs(offset);
  const int hours = magnitude / 3600;
  const int minutes = magnitude / 60 - hours * 60;
  return QString::asprintf("UTC%c%02d:%02d", offset < 0 ? '-' : '+', hours, minutes);
}

QString timeZoneOffsetLabel(const QTimeZone& zone) {
  return timeZoneOffsetLabel(zone, QDateTime::currentDateTimeUtc());
}

WallClockTime wallTime(const QDateTime& instant, const QTimeZone& zone) {
  const qint64 utc = instant.toMSecsSinceEpoch();
  const qint64 local = utc + qint64(zone.offsetFromUtc(instant)) * 1000;
  const QDateTime asUTC = QDateTime::fromMSecsSinceEpoch(local, QTimeZone::utc());
  return {asUTC.date(), asUTC.time()};
}

QDateTime instantOfWallTime(const WallClockTime& wall, const QTimeZone& zone) {
  if (!wall.date.isValid() || !wall.time.isValid()) return {};
  const qint64 local = QDateTime(wall.date, wall.time, QTimeZone::utc()).toMSecsSinceEpoch();
  auto offsetAt = [&](qint64 utc) {
    return qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utc, QTimeZone::utc()))) * 1000;
  };
  // No zone moves twice within two days, so the offsets a day either side are the candidates.
  const qint64 before = offsetAt(local - kDayMSecs);
  const qint64 after = offsetAt(local + kDayMSecs);
  qint64 best = 0;
  bool found = false;
  for (const qint64 offset : {before, after}) {
    const qint64 utc = local - offset;
    if (offsetAt(utc) == offset && (!found || utc < best)) {
      best = utc;
      found = true;
    }
  }
  // A skipped time: read with the offset in force before the gap, it lands after the gap by as
  // much as it lay inside it.
  if (!found) best = local - before;
  return QDateTime::fromMSecsSinceEpoch(best, QTimeZone::utc());
}

QString wallTimeText(const WallClockTime& wall) {
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", wall.date.year(), wall.date.month(), wall.date.day(),
                           wall.time.hour(), wall.time.minute(), wall.time.second());
}

QString wallTimeText(const QDateTime& instant, const QTimeZone& zone) {
  return wallTimeText(wallTime(instant, zone));
}

}  // namespace WendriftKit
