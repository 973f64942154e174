#include "shell/DockIcon.h"

#include <QFile>
#include <QGuiApplication>

#include "ui/theme/ThemeHolder.h"

static void registerDockIconResources() { Q_INIT_RESOURCE(dockicons); }

namespace Wendrift {

QIcon DockIcon::icon(const QString& paletteID) {
  static const bool registered = (registerDockIconResources(), true);
  (void)registered;
  QString path = QStringLiteral(":/dockicons/DockIcon-%1.svg").arg(paletteID);
  if (!QFile::exists(path)) path = QStringLiteral(":/dockicons/DockIcon-warm.svg");
  return QIcon(path);
}

void DockIcon::install() {
  auto& theme = ThemeHolder::shared();
  QGuiApplication::setWindowIcon(icon(theme.palette->id));
  static bool following = false;
  if (following) return;
  following = true;
  QObject::connect(&theme, &ThemeHolder::themeDidChange, qApp,
                   [] { QGuiApplication::setWindowIcon(icon(ThemeHolder::shared().palette->id)); });
}

}  // namespace Wendrift
