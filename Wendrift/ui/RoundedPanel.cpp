#include "ui/RoundedPanel.h"

#include <QPainter>
#include <QPolygon>
#include <QRegion>

#include "ui/KitPainting.h"
#include "ui/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

// The outline is its own child, kept above the content, so that it draws over it.
class RoundedPanel::Outline : public QWidget {
 public:
  explicit Outline(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    strokeRounded(painter, QRectF(rect()), RoundedPanel::kRadius, ThemeHolder::shared().palette->panelBorder);
  }
};

RoundedPanel::RoundedPanel(PaletteSlot fill, QWidget* parent) : QWidget(parent), m_fill(fill), m_outline(new Outline(this)) {
  onThemeChange(this, [this] {
    update();
    m_outline->update();
  });
}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedPath(QRectF(rect()), kRadius), ThemeHolder::shared().palette.get().*m_fill);
}

void RoundedPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Children are clipped by the mask; the outline's antialiased stroke hides its stair steps.
  setMask(QRegion(roundedPath(QRectF(rect()), kRadius).toFillPolygon().toPolygon()));
  m_outline->setGeometry(rect());
  m_outline->raise();
}

}  // namespace Wendrift
