#include "ui/RevealFullTextModifier.h"

#include <QEnterEvent>
#include <QEvent>
#include <QHoverEvent>
#include <QFontMetricsF>

#include <chrono>
#include <cmath>

#include "ui/HoverRevealController.h"
#include "ui/KitTiming.h"

namespace Wendrift {

bool revealPossible(double idealWidth, double displayWidth) {
  return std::round(idealWidth) > std::round(displayWidth) + 1;
}

RevealFullTextModifier::RevealFullTextModifier(QWidget* line, const QString& fullText, const QFont& measureFont,
                                               double revealDelay)
    : QObject(line), m_line(line), m_fullText(fullText), m_font(measureFont), m_delay(revealDelay) {
  line->setAttribute(Qt::WA_Hover);
  line->installEventFilter(this);
}

RevealFullTextModifier::~RevealFullTextModifier() { HoverRevealController::shared().dismiss(m_id); }

bool RevealFullTextModifier::possible() const {
  const double display = m_displayWidth ? m_displayWidth() : m_line->width();
  return revealPossible(QFontMetricsF(m_font).horizontalAdvance(m_fullText), display);
}

void RevealFullTextModifier::hover(bool inside) {
  m_showWork.reset();
  if (inside && possible()) {
    const auto delay = std::chrono::duration_cast<WendriftKit::Clock::Duration>(std::chrono::duration<double>(m_delay));
    m_showWork.emplace(KitTiming::after(delay, this, [this] {
      m_showWork.reset();
      HoverRevealController::shared().show(m_id, m_fullText, m_font, m_line);
    }));
  }
  HoverRevealController::shared().labelHover(m_id, inside);
}

bool RevealFullTextModifier::overText(QPointF position) const {
  // Room the line keeps after its text (a copy button's) is not the text: resting there reveals nothing.
  const double textWidth = m_displayWidth ? m_displayWidth() : m_line->width();
  return position.x() < textWidth;
}

void RevealFullTextModifier::setInside(bool inside) {
  if (inside == m_inside) return;
  m_inside = inside;
  hover(inside);
}

bool RevealFullTextModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_line) return false;
  switch (event->type()) {
    case QEvent::Enter:
      m_inside = overText(static_cast<QEnterEvent*>(event)->position());
      hover(m_inside);
      break;
    case QEvent::HoverMove: setInside(overText(static_cast<QHoverEvent*>(event)->position())); break;
    case QEvent::Leave: setInside(false); break;
    case QEvent::Hide:
      m_inside = false;
      m_showWork.reset();
      HoverRevealController::shared().dismiss(m_id);
      break;
    default: break;
  }
  return false;
}

}  // namespace Wendrift
