#include "ui/KitPaintingParts.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Wendrift {

QColor themeShade(bool isLight, double light, double dark) {
  return isLight ? QColor(0, 0, 0, int(255 * light)) : QColor(255, 255, 255, int(255 * dark));
}

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

namespace {

// Three box blurs approximate a gaussian; `radius` is the box half-width of each pass.
void boxBlurAlpha(QImage& image, int radius) {
  if (radius < 1) return;
  const int w = image.width();
  const int h = image.height();
  std::vector<int> line(std::max(w, h));
  auto pass = [&](bool horizontal) {
    const int length = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    for (int l = 0; l < lines; ++l) {
      auto at = [&](int i) -> uchar& {
        return horizontal ? image.scanLine(l)[i * 4 + 3] : image.scanLine(i)[l * 4 + 3];
      };
      for (int i = 0; i < length; ++i) line[i] = at(i);
      int sum = 0;
      const int window = 2 * radius + 1;
      for (int i = -radius - 1; i < radius; ++i) sum += (i >= 0 && i < length) ? line[i] : 0;
      for (int i = 0; i < length; ++i) {
        const int in = i + radius;
        const int out = i - radius - 1;
        sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        at(i) = uchar(sum / window);
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}

}  // namespace

QPainterPath roundedPath(const QRectF& rect, double radius) {
  QPainterPath path;
  if (radius <= 0) {
    path.addRect(rect);
  } else {
    path.addRoundedRect(rect, radius, radius);
  }
  return path;
}

QMarginsF shadowReach(std::initializer_list<ShadowLayer> layers) {
  QMarginsF reach;
  for (const ShadowLayer& l : layers) {
    reach.setLeft(std::max(reach.left(), l.blur - l.offset.x()));
    reach.setRight(std::max(reach.right(), l.blur + l.offset.x()));
    reach.setTop(std::max(reach.top(), l.blur - l.offset.y()));
    reach.setBottom(std::max(reach.bottom(), l.blur + l.offset.y()));
  }
  return reach;
}

void paintShadow(QPainter& painter, const QRectF& shape, double radius, const ShadowLayer& layer) {
  if (layer.color.alpha() == 0 || shape.isEmpty()) return;
  static QCache<QString, QImage> cache(64);
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const int pad = int(std::ceil(layer.blur));
  const QSize size(int(std::ceil(shape.width())), int(std::ceil(shape.height())));
  const QString key = QStringLiteral("%1x%2|%3|%4|%5|%6")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(radius)
                          .arg(layer.blur)
                          .arg(layer.color.rgba(), 0, 16)
                          .arg(ratio);
  QImage* image = cache.object(key);
  if (!image) {
    const QSize pixels((size + QSize(2 * pad, 2 * pad)) * ratio);
    image = new QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    image->fill(Qt::transparent);
    {
      QPainter p(image);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(ratio, ratio);
      p.fillPath(roundedPath(QRectF(pad, pad, size.width(), size.height()), radius), Qt::black);
    }
    // A blur "radius" of r spreads about r / 2 either side, as a gaussian of sigma r / 2.
    boxBlurAlpha(*image, int(std::lround(layer.blur * ratio / 3.0)));
    {
      QPainter p(image);
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(image->rect(), layer.color);
    }
    image->setDevicePixelRatio(ratio);
    cache.insert(key, image);
  }
  const QPointF origin = shape.topLeft() + layer.offset - QPointF(pad, pad);
  painter.drawImage(origin, *image);
}

void strokeRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width) {
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(roundedPath(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), std::max(0.0, radius - width / 2)));
  painter.restore();
}

void paintBorderedRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawPath(roundedPath(rect, radius));
  painter.restore();
  strokeRounded(painter, rect, radius, border);
}

void strokeFocusRing(QPainter& painter, const QRectF& shape, double radius, const QColor& color) {
  painter.setPen(QPen(color, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(shape.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
}

void KeptPainting::paint(QWidget* widget, const std::function<void(QPainter&)>& draw) {
  const qreal ratio = widget->devicePixelRatioF();
  const QSize pixels = (QSizeF(widget->size()) * ratio).toSize();
  if (m_pixmap.isNull() || m_pixmap.size() != pixels || m_pixmap.devicePixelRatio() != ratio) {
    m_pixmap = QPixmap(pixels);
    m_pixmap.setDevicePixelRatio(ratio);
    m_pixmap.fill(Qt::transparent);
    QPainter painter(&m_pixmap);
    draw(painter);
  }
  QPainter(widget).drawPixmap(0, 0, m_pixmap);
}

}  // namespace Wendrift
