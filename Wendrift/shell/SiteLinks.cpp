#include "shell/SiteLinks.h"

#include "BuildSettings.h"

namespace Wendrift {

QUrl SiteLinks::parseBase(const QString& value) {
  QUrl url(value.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return QUrl();
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path);
  return url;
}

QUrl SiteLinks::base() {
  static const QUrl value = parseBase(QString::fromUtf8(BuildSettings::kWendriftSiteBase));
  return value;
}

QUrl SiteLinks::page(const char* path) {
  QUrl url = base();
  if (!url.isValid()) return url;
  url.setPath(url.path() + QLatin1String(path));
  return url;
}

}  // namespace Wendrift
