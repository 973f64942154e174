// The settings table: its codec and the values it reads and writes.
#include "settings/SettingsService.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "database/WithConnectTimeout.h"
#include "settings/SettingRanges.h"
#include "store/MetaKeys.h"
#include "store/PersistChange.h"
#include "store/SettingText.h"

namespace Wendrift {
namespace {

QString settingIntegerText(std::int64_t v) {
  return QString::number(v);
}

bool trueOnlyForOne(const std::optional<QString>& text) {
  return text && *text == QLatin1String("1");
}
bool trueUnlessZero(const std::optional<QString>& text) {
  return !text || *text != QLatin1String("0");
}

std::optional<std::int64_t> settingIntegerOf(const std::optional<QString>& text) {
  return text ? SettingText::parseInteger(*text) : std::nullopt;
}

// One row of the settings table: its key, how the service's value is stored, and how a stored
// text (or its absence) is applied.
struct SettingCodec {
  const char* key;
  std::function<std::optional<QString>(const SettingsService&)> encode;
  std::function<void(SettingsService&, const std::optional<QString>&)> decode;
};

template <class T>
SettingCodec boolCodec(const char* key, WendriftKit::Observable<T> SettingsService::*member,
                       bool (*rule)(const std::optional<QString>&)) {
  return {key, [member](const SettingsService& s) { return std::optional(metaBool((s.*member).get())); },
          [member, rule](SettingsService& s, const std::optional<QString>& t) { (s.*member).set(rule(t)); }};
}

// A stored value outside the setting's range restores `missing`, as an unreadable text does, so
// that a value edited by hand (or damaged) is never taken and written back.
template <class T>
SettingCodec intCodec(const char* key, WendriftKit::Observable<T> SettingsService::*member, T missing,
                      SettingRange range) {
  return {key,
          [member](const SettingsService& s) { return std::optional(settingIntegerText((s.*member).get())); },
          [member, missing, range](SettingsService& s, const std::optional<QString>& t) {
            const auto v = settingIntegerOf(t);
            (s.*member).set(v && range.contains(*v) ? T(*v) : missing);
          }};
}

// The 27 settings in their fixed order: the schema refresh switch reads the interval decoded
// just before it.
const std::vector<SettingCodec>& settingCodecs() {
  static const std::vector<SettingCodec> codecs = [] {
    std::vector<SettingCodec> c;
    c.push_back({"theme", [](const SettingsService& s) { return std::optional(s.themeID.get()); },
                 [](SettingsService& s, const std::optional<QString>& t) {
                   s.themeID.set(t && !t->isEmpty() ? *t : SettingsService::kDefaultThemeID);
                 }});
    c.push_back({"highlightColorMode",
                 [](const SettingsService& s) {
                   return std::optional(highlightColorModeText(s.highlightColorMode.get()));
                 },
                 [](SettingsService& s, const std::optional<QString>& t) {
                   const auto mode = t ? highlightColorModeFromText(*t) : std::nullopt;
                   s.highlightColorMode.set(mode.value_or(HighlightColorMode::theme));
                 }});
    c.push_back({"highlightColorHex",
                 [](const SettingsService& s) {
                   return std::optional(settingIntegerText(s.highlightColorHex.get()));
                 },
                 [](SettingsService& s, const std::optional<QString>& t) {
                   const auto v = t ? SettingText::parseUnsigned32(*t) : std::nullopt;
                   s.highlightColorHex.set(v && SettingRanges::highlightColorHex.contains(*v) ? *v : 8160255u);
                 }});
    c.push_back(
        {"fontSizeStep",
         [](const SettingsService& s) { return std::optional(settingIntegerText(s.fontSizeStep.get())); },
         [](SettingsService& s, const std::optional<QString>& t) {
           const auto v = settingIntegerOf(t);
           s.fontSizeStep.set(v ? int(std::clamp<std::int64_t>(*v, 0, 4)) : 2);
         }});
    c.push_back(
        boolCodec("osNotificationsEnabled", &SettingsService::osNotificationsEnabled, trueOnlyForOne));
    c.push_back(intCodec("notebookDensity", &SettingsService::notebookDensity, 3, SettingRanges::notebookDensity));
    c.push_back(boolCodec("notebookNavigator", &SettingsService::notebookNavigatorEnabled, trueUnlessZero));
    c.push_back(boolCodec("diffStyleSplit", &SettingsService::diffStyleSplit, trueOnlyForOne));
    c.push_back(boolCodec("assistantPinned", &SettingsService::assistantPinned, trueOnlyForOne));
    c.push_back(boolCodec("sidebarHidden", &SettingsService::sidebarHidden, trueOnlyForOne));
    c.push_back({"sidebarWidth",
                 [](const SettingsService& s) { return std::optional(metaDouble(s.sidebarWidth.get())); },
                 [](SettingsService& s, const std::optional<QString>& t) {
                   const auto width = t ? SettingText::parseDouble(*t) : std::nullopt;
                   s.sidebarWidth.set(width && std::isfinite(*width) && *width > 0 ? *width : 250.0);
                 }});
    c.push_back(intCodec<std::int64_t>("duckdbMemoryLimit", &SettingsService::duckdbMemoryLimitBytes, 4294967296LL,
                                       SettingRanges::duckdbMemoryLimitBytes));
    // A missing key keeps the results on disk: reading it as off would delete every results file
    // at the next launch reconcile.
    c.push_back(boolCodec("persistResultsToDisk", &SettingsService::persistResultsToDisk,
                          [](const std::optional<QString>& t) { return !t || *t == QLatin1String("1"); }));
    c.push_back(intCodec<std::int64_t>("duckdbTempLimit", &SettingsService::duckdbTempLimitBytes, 8589934592LL,
                                       SettingRanges::duckdbTempLimitBytes));
    c.push_back(boolCodec("mcpEnabled", &SettingsService::mcpEnabled, trueOnlyForOne));
    c.push_back(intCodec("mcpPort", &SettingsService::mcpPort, 4747, SettingRange{1, 65535}));
    c.push_back(boolCodec("iCloudSyncEnabled", &SettingsService::iCloudSyncEnabled, trueUnlessZero));
    // Outside 1...60 restores 5: a stored 0 would time out every connect. The restored value also
    // goes to the process-wide time-out the connects read.
    c.push_back(
        {"connectTimeout",
         [](const SettingsService& s) { return std::optional(settingIntegerText(s.connectTimeout.get())); },
         [](SettingsService& s, const std::optional<QString>& t) {
           const auto v = settingIntegerOf(t);
           const int seconds = v && SettingRanges::connectTimeout.contains(*v) ? int(*v) : 5;
           s.connectTimeout.set(seconds);
           setConnectTimeoutSeconds(seconds);
         }});
    c.push_back(intCodec("assistantQueryTimeout", &SettingsService::assistantQueryTimeout, 60, SettingRanges::assistantQueryTimeout));
    c.push_back(boolCodec("assistantQueryTimeoutEnabled", &SettingsService::assistantQueryTimeoutEnabled,
                          [](const std::optional<QString>& t) { return !t || *t == QLatin1String("1"); }));
    c.push_back(boolCodec("healthCheckEnabled", &SettingsService::healthCheckEnabled, trueOnlyForOne));
    c.push_back(intCodec("healthCheckInterval", &SettingsService::healthCheckInterval, 300, SettingRanges::healthCheckInterval));
    c.push_back(intCodec("schemaRefreshInterval", &SettingsService::schemaRefreshInterval, 0, SettingRanges::schemaRefreshInterval));
    c.push_back(
        {"schemaRefreshEnabled",
         [](const SettingsService& s) { return std::optional(metaBool(s.schemaRefreshEnabled.get())); },
         [](SettingsService& s, const std::optional<QString>& t) {
           s.schemaRefreshEnabled.set(t ? *t == QLatin1String("1") : s.schemaRefreshInterval.get() > 0);
         }});
    c.push_back(
        {"defaultProviderID", [](const SettingsService& s) { return s.storedDefaultProviderID(); },
         [](SettingsService& s, const std::optional<QString>& t) { s.setStoredDefaultProviderID(t); }});
    c.push_back({"defaultModel", [](const SettingsService& s) { return s.storedDefaultModel(); },
                 [](SettingsService& s, const std::optional<QString>& t) { s.setStoredDefaultModel(t); }});
    c.push_back({"quorvaneEnv",
                 [](const SettingsService& s) -> std::optional<QString> {
                   const auto& env = s.quorvaneEnvOverride.get();
                   return env ? std::optional(rawValue(*env)) : std::nullopt;
                 },
                 [](SettingsService& s, const std::optional<QString>& t) {
                   s.quorvaneEnvOverride.set(t ? backendEnvironment(*t) : std::nullopt);
                 }});
    return c;
  }();
  return codecs;
}

}  // namespace

SettingsService::SettingsService(ChangePersisting& persisting) : m_persisting(persisting) {}

std::optional<QString> SettingsService::storedDefaultProviderID() const {
  return m_defaultProviderID;
}
std::optional<QString> SettingsService::storedDefaultModel() const {
  return m_defaultModel;
}
void SettingsService::setStoredDefaultProviderID(const std::optional<QString>& id) {
  m_defaultProviderID = id;
}
void SettingsService::setStoredDefaultModel(const std::optional<QString>& name) {
  m_defaultModel = name;
}

void SettingsService::applySettings(const QHash<QString, QString>& meta) {
  const auto& codecs = settingCodecs();
  const bool anyStored = std::any_of(codecs.begin(), codecs.end(), [&](const SettingCodec& c) {
    return meta.contains(QLatin1String(c.key));
  });
  QHash<QString, QString> stored = meta;
  if (!anyStored) {
    // A store that never held the settings table gets the application's defaults, not the
    // values a missing key decodes to, so a launch never turns settings off by itself.
    stored.insert(QStringLiteral("healthCheckEnabled"), QStringLiteral("1"));
    stored.insert(QStringLiteral("healthCheckInterval"), QStringLiteral("300"));
    stored.insert(QStringLiteral("persistResultsToDisk"), QStringLiteral("1"));
    stored.insert(QStringLiteral("schemaRefreshInterval"), QStringLiteral("86400"));
    stored.insert(QStringLiteral("schemaRefreshEnabled"), QStringLiteral("1"));
  }
  for (const auto& codec : codecs) {
    const QString key = QLatin1String(codec.key);
    const auto it = stored.constFind(key);
    codec.decode(*this, it == stored.cend() ? std::nullopt : std::optional(*it));
    if (onSettingDecoded) onSettingDecoded(key);
  }
  if (!anyStored) m_persisting.persistChange(Persist::AppMeta{});
}

QList<QPair<QString, std::optional<QString>>> SettingsService::settingEntries() const {
  QList<QPair<QString, std::optional<QString>>> entries;
  for (const auto& codec : settingCodecs()) entries.append({QLatin1String(codec.key), codec.encode(*this)});
  return entries;
}

void SettingsService::setNotebookDensity(int density) {
  density = int(SettingRanges::notebookDensity.clamp(density));
  if (notebookDensity.get() == density) return;
  notebookDensity.set(density);
  m_persisting.persistChange(Persist::AppMeta{});
}

void SettingsService::setOSNotificationsEnabled(bool enabled) {
  if (osNotificationsEnabled.get() == enabled) return;
  osNotificationsEnabled.set(enabled);
  m_persisting.persistChange(Persist::AppMeta{});
}

}  // namespace Wendrift
