#include "ui/OverflowText.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <chrono>
#include <cmath>

#include "ui/HoverBubble.h"
#include "ui/HoverRevealController.h"
#include "ui/RevealFullTextModifier.h"
#include "ui/theme/KitFont.h"
#include "ui/KitTiming.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {
constexpr int kCopyRoom = 18;
}

OverflowText::OverflowText(const QString& text, Options options, QWidget* parent)
    : QWidget(parent), m_text(text), m_options(std::move(options)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  m_reveal = new RevealFullTextModifier(this, m_text, m_options.font, m_options.revealDelay);
  m_reveal->setDisplayWidthSource([this] { return textWidth(); });
  if (m_options.trailingCopy) {
    m_copy = new SymbolButton(QSize(kCopyRoom, kCopyRoom), fontPixels(m_options.font), [this] {
      const Palette& p = ThemeHolder::shared().palette.get();
      return SymbolButton::Look{m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                                m_copied ? p.successText : p.textMuted};
    }, this);
    m_copy->setToolTip(tr("Copy"));
    connect(m_copy, &QAbstractButton::clicked, this, &OverflowText::copyToPasteboard);
  }
  refreshCopy();
  onThemeChange(this, [this] { update(); });
}

void OverflowText::setText(const QString& text) {
  m_text = text;
  m_reveal->setFullText(text);
  updateGeometry();
  update();
}

QFont OverflowText::lineFont() const {
  QFont font = m_options.font;
  if (m_options.weight) font.setWeight(*m_options.weight);
  return font;
}

double OverflowText::textWidth() const { return width() - (m_options.trailingCopy ? kCopyRoom : 0); }

QString OverflowText::shownText() const {
  return QFontMetricsF(lineFont()).elidedText(m_text, m_options.truncation, textWidth());
}

QSize OverflowText::sizeHint() const {
  const QFontMetricsF metrics(lineFont());
  return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))) + (m_options.trailingCopy ? kCopyRoom : 0),
               int(std::ceil(std::max(metrics.height(), m_options.trailingCopy ? double(kCopyRoom) : 0.0))));
}

QSize OverflowText::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void OverflowText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(lineFont());
  painter.setPen(m_options.color.isValid() ? m_options.color : ThemeHolder::shared().palette->text);
  painter.drawText(QRectF(0, 0, textWidth(), height()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void OverflowText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_copy) m_copy->move(width() - kCopyRoom, (height() - kCopyRoom) / 2);
}

void OverflowText::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_hovering = true;
  refreshCopy();
}

void OverflowText::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_hovering = false;
  refreshCopy();
}

void OverflowText::refreshCopy() {
  if (!m_copy) return;
  // Hidden, the button takes no clicks at all.
  m_copy->setVisible(m_options.copyAlwaysVisible || m_hovering);
  m_copy->update();
}

void OverflowText::copyToPasteboard() {
  using namespace std::chrono_literals;
  QGuiApplication::clipboard()->setText(m_text);
  m_copied = true;
  refreshCopy();
  // Each click resets on its own timer; a later click does not cancel an earlier reset.
  m_resets.emplace_back(KitTiming::after(1200ms, this, [this] {
    m_copied = false;
    refreshCopy();
  }));
  if (m_resets.size() > 8) m_resets.erase(m_resets.begin());
}

}  // namespace Wendrift
