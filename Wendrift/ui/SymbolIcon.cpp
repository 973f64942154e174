#include "ui/SymbolIcon.h"

#include <QCache>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

static void registerSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace Wendrift {

namespace {

QString symbolPath(const QString& name) { return QStringLiteral(":/symbols/%1.svg").arg(name); }

void ensureResources() {
  static const bool registered = (registerSymbolResources(), true);
  (void)registered;
}

// A drawn symbol's cache key: a plain structure, as the key is looked up on every paint of every
// icon (a formatted string cost more than the copy it finds).
struct SymbolPixmapKey {
  QString name;
  int pixels;
  QRgb color;
  bool operator==(const SymbolPixmapKey&) const = default;
};

size_t qHash(const SymbolPixmapKey& key, size_t seed = 0) { return qHashMulti(seed, key.name, key.pixels, key.color); }

}  // namespace

bool hasSymbol(const QString& name) {
  ensureResources();
  return QFile::exists(symbolPath(name));
}

QPixmap symbolPixmap(const QString& name, double side, const QColor& color, double devicePixelRatio) {
  ensureResources();
  static QCache<SymbolPixmapKey, QPixmap> cache(256);
  const int pixels = std::max(1, int(std::lround(side * devicePixelRatio)));
  const SymbolPixmapKey key{name, pixels, color.rgba()};
  if (QPixmap* hit = cache.object(key)) return *hit;
  // A name with no drawing is remembered as such: trying the file again at every paint costs a
  // file lookup and a warning each time.
  QSvgRenderer renderer;
  if (name.isEmpty() || !renderer.load(symbolPath(name))) {
    cache.insert(key, new QPixmap);
    return {};
  }
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, pixels, pixels));
    // The drawings are black strokes; keep their coverage and take the tint.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
  }
  auto* pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
  pixmap->setDevicePixelRatio(devicePixelRatio);
  const QPixmap result = *pixmap;
  cache.insert(key, pixmap);
  return result;
}

void paintSymbol(QPainter& painter, const QRectF& box, const QString& name, double side, const QColor& color) {
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QPixmap pixmap = symbolPixmap(name, side, color, ratio);
  if (pixmap.isNull()) return;
  const QRectF target(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

double symbolSide(double pointSize) { return std::round(pointSize * 1.15); }

}  // namespace Wendrift
