#include "documents/notebook/DwellGate.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

DwellGate::DwellGate(int placeholderHeight, const QString& symbol, std::function<QWidget*()> content, QWidget* parent)
    : QWidget(parent), m_make(std::move(content)), m_symbol(symbol) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  setFixedHeight(placeholderHeight);
}

void DwellGate::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (isOpen() || m_wait) return;
  m_wait.emplace(KitTiming::after(kDwell, this, [this] {
    m_wait.reset();
    if (isVisible()) open();
  }));
}

void DwellGate::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_wait.reset();
}

void DwellGate::open() {
  if (isOpen() || !m_make) return;
  m_content = m_make();
  if (!m_content) return;
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  layout()->addWidget(m_content);
  update();
}

void DwellGate::paintEvent(QPaintEvent*) {
  if (isOpen()) return;
  QPainter painter(this);
  const Palette& palette = ThemeHolder::shared().palette.get();
  paintSymbol(painter, rect(), m_symbol, symbolSide(20), palette.textFaint2);
}

}  // namespace Wendrift
