#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include <WendriftKit/Observable.h>

#include "records/BackendEnvironment.h"
#include "records/HighlightColorMode.h"

namespace Wendrift {

class ChangePersisting;

// The application's settings: the values of the 27 entries of the settings table, the table's
// codec (how each value is stored and how a stored text, or its absence, is read back) and the
// setters that have no effect beyond the value and its write.
//
// Threads: main thread only.
//
// Built over the `ChangePersisting` that queues the settings table's write. What a value does
// beyond itself (the theme holder, the results engines' limits, the time-outs and loops of other
// concerns) is done by the value's owner: after each entry is decoded, `onSettingDecoded` is
// called with its key, at the point where that work has always run.
class SettingsService final {
 public:
  explicit SettingsService(ChangePersisting& persisting);

  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  // The theme the palette falls back to: the default palette's id.
  static inline const QString kDefaultThemeID = QStringLiteral("warm");

  // ---- Time-outs, health checks, schema refresh ----
  WendriftKit::Observable<int> connectTimeout{5};
  WendriftKit::Observable<bool> assistantQueryTimeoutEnabled{true};
  WendriftKit::Observable<int> assistantQueryTimeout{60};
  WendriftKit::Observable<bool> healthCheckEnabled{true};
  WendriftKit::Observable<int> healthCheckInterval{0};
  WendriftKit::Observable<bool> schemaRefreshEnabled{true};
  WendriftKit::Observable<int> schemaRefreshInterval{86400};
  WendriftKit::Observable<bool> iCloudSyncEnabled{true};

  // ---- Local agent server ----
  WendriftKit::Observable<bool> mcpEnabled{false};
  WendriftKit::Observable<int> mcpPort{4747};

  // ---- Results engines ----
  // The memory and temporary-space limits of the results engines; assign them through the
  // model's setDuckdbMemoryLimitBytes / setDuckdbTempLimitBytes, which also hand them to the
  // engines.
  WendriftKit::Observable<std::int64_t> duckdbMemoryLimitBytes{4294967296LL};
  WendriftKit::Observable<std::int64_t> duckdbTempLimitBytes{8589934592LL};
  WendriftKit::Observable<bool> persistResultsToDisk{true};

  // ---- Windows' defaults and sidebar ----
  WendriftKit::Observable<bool> assistantPinned{false};
  WendriftKit::Observable<bool> sidebarHidden{false};
  WendriftKit::Observable<double> sidebarWidth{250.0};

  // ---- Appearance and documents ----
  WendriftKit::Observable<QString> themeID{kDefaultThemeID};
  WendriftKit::Observable<HighlightColorMode> highlightColorMode{HighlightColorMode::theme};
  WendriftKit::Observable<std::uint32_t> highlightColorHex{0x7C83FF};
  WendriftKit::Observable<int> fontSizeStep{2};
  WendriftKit::Observable<bool> osNotificationsEnabled{false};
  WendriftKit::Observable<int> notebookDensity{3};
  WendriftKit::Observable<bool> notebookNavigatorEnabled{true};
  WendriftKit::Observable<bool> diffStyleSplit{false};
  WendriftKit::Observable<std::optional<BackendEnvironment>> quorvaneEnvOverride;

  // Called with an entry's key right after that entry is decoded, in table order.
  std::function<void(const QString& key)> onSettingDecoded;

  // Runs the settings decoders over the meta rows of the launch load. A store that holds none of
  // the setting keys gets the application defaults, so settings never change between launches.
  void applySettings(const QHash<QString, QString>& meta);
  // The 27 (key, stored text) pairs in table order; none deletes the key.
  QList<QPair<QString, std::optional<QString>>> settingEntries() const;

  // Each does nothing for an unchanged value, else sets and persists.
  void setNotebookDensity(int density);
  void setOSNotificationsEnabled(bool enabled);

  // The provider store's default provider and model as stored, kept until that store exists.
  std::optional<QString> storedDefaultProviderID() const;
  std::optional<QString> storedDefaultModel() const;
  void setStoredDefaultProviderID(const std::optional<QString>& id);
  void setStoredDefaultModel(const std::optional<QString>& name);

 private:
  ChangePersisting& m_persisting;
  // Held for the provider store until it exists, so that saving the settings keeps them.
  std::optional<QString> m_defaultProviderID;
  std::optional<QString> m_defaultModel;
};

}  // namespace Wendrift
