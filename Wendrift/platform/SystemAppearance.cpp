#include "platform/SystemAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSettings>

namespace Wendrift {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
const QString kPickedKey = QStringLiteral("appearance/themePickedOnThisMachine");

QSettings machineSettings() { return QSettings(QStringLiteral("Wendrift"), QStringLiteral("Wendrift")); }

}  // namespace

SystemAppearance& SystemAppearance::shared() {
  static SystemAppearance* appearance = new SystemAppearance;
  return *appearance;
}

SystemAppearance::SystemAppearance() {
  m_fallbackDark = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       ? paletteLooksDark(QGuiApplication::palette())
                       : false;
  prefersDark.set(m_fallbackDark);
  readPortal();
}

void SystemAppearance::readPortal() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("SettingChanged"), this,
              SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("Read"));
  call << kNamespace << kKey;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *w;
    if (reply.isError()) return;
    if (auto dark = darkFromPortalValue(reply.value().variant())) prefersDark.set(*dark);
  });
}

void SystemAppearance::portalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
  if (ns != kNamespace || key != kKey) return;
  prefersDark.set(darkFromPortalValue(value.variant()).value_or(m_fallbackDark));
}

std::optional<bool> SystemAppearance::darkFromPortalValue(const QVariant& value) {
  QVariant inner = value;
  // Read answers a variant holding the variant; SettingChanged sends the value itself.
  while (inner.canConvert<QDBusVariant>() && inner.metaType() == QMetaType::fromType<QDBusVariant>()) {
    inner = inner.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint scheme = inner.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return true;
  if (scheme == 2) return false;
  return std::nullopt;
}

bool SystemAppearance::paletteLooksDark(const QPalette& palette) {
  return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

bool SystemAppearance::themePicked() const { return machineSettings().value(kPickedKey, false).toBool(); }

void SystemAppearance::markThemePicked() {
  QSettings settings = machineSettings();
  if (!settings.value(kPickedKey, false).toBool()) settings.setValue(kPickedKey, true);
}

QString SystemAppearance::themeIDToShow(const QString& storedID) const {
  if (themePicked()) return storedID;
  return prefersDark.get() ? QStringLiteral("space") : QStringLiteral("warm");
}

}  // namespace Wendrift
