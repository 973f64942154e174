#pragma once
#include <QString>
#include <QStringList>

#include <array>

namespace Wendrift {

// Keys of the meta table that belong to one object: a prefix ending in a colon plus the id.
namespace MetaKey {
inline const QString resultsDisk = QStringLiteral("resultsDisk:");
inline const QString baseVersion = QStringLiteral("baseVersion:");
inline const QString paramAutoRun = QStringLiteral("paramAutoRun:");
inline const QString activeChat = QStringLiteral("activeChat:");
inline const QString assistantWidth = QStringLiteral("assistantWidth:");
inline const QString bottomHeight = QStringLiteral("bottomHeight:");
inline const QString bottomOpen = QStringLiteral("bottomOpen:");
inline const QString bottomSection = QStringLiteral("bottomSection:");
inline const QString runOptions = QStringLiteral("runOptions:");
inline const QString dbinfo = QStringLiteral("dbinfo:");
inline const QString connHealthy = QStringLiteral("connHealthy:");
// Single entries.
inline const QString activeProfileID = QStringLiteral("activeProfileID");
inline const QString appDefaultConnection = QStringLiteral("appDefaultConnection");
inline const QString windowLayout = QStringLiteral("windowLayout");
inline const QString iCloudSyncEnabled = QStringLiteral("iCloudSyncEnabled");
}  // namespace MetaKey

// The nine per-tab prefixes, in the order the purge and the orphan clean-up use.
inline QStringList perTabMetaPrefixes() {
  return {MetaKey::resultsDisk,    MetaKey::baseVersion,  MetaKey::paramAutoRun,
          MetaKey::activeChat,     MetaKey::assistantWidth, MetaKey::bottomHeight,
          MetaKey::bottomOpen,     MetaKey::bottomSection,  MetaKey::runOptions};
}

// The nine per-tab keys of one tab, in prefix order. Pure.
inline QStringList perTabMetaKeys(const QString& tabID) {
  QStringList keys;
  for (const auto& prefix : perTabMetaPrefixes()) keys.append(prefix + tabID);
  return keys;
}

// Meta value texts: Booleans "1"/"0"; doubles as their shortest decimal text with a fractional
// part ("320.0").
inline QString metaBool(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }
QString metaDouble(double value);

}  // namespace Wendrift
