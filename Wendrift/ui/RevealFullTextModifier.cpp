#include "ui/RevealFullTextModifier.h"

#include <QEvent>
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

bool RevealFullTextModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_line) return false;
  switch (event->type()) {
    case QEvent::Enter: hover(true); break;
    case QEvent::Leave: hover(false); break;
    case QEvent::Hide:
      m_showWork.reset();
      HoverRevealController::shared().dismiss(m_id);
      break;
    default: break;
  }
  return false;
}

}  // namespace Wendrift
