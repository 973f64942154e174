#include "documents/chrome/AssistantToggle.h"

#include <QPainter>

#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "ui/KitPaintingParts.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

AssistantToggle::AssistantToggle(AppModel& model, const QString& tabID, WindowState* window, QWidget* parent)
    : SymbolButton(QSize(28, 27), 12.5,
                   [this] {
                     const auto& palette = ThemeHolder::shared().palette.get();
                     const QColor highlight = ThemeHolder::shared().highlightColor();
                     return Look{QStringLiteral("sparkles"), isShown() ? highlight : palette.textMuted2, QColor(), 0};
                   },
                   parent),
      m_model(model),
      m_tabID(tabID),
      m_window(window) {
  connect(this, &QAbstractButton::clicked, this, [this] {
    m_model.setAssistantShown(!m_model.isAssistantShown(m_tabID, m_window.data()), m_tabID, m_window.data());
  });
  m_model.tabsByProfile.subscribe(this, [this] { refresh(); });
  if (window) window->assistantPinned.subscribe(this, [this] { refresh(); });
  onThemeChange(this, [this] { refresh(); });
  refresh();
}

bool AssistantToggle::isShown() const {
  return m_model.isAssistantShown(m_tabID, m_window.data());
}

void AssistantToggle::refresh() {
  const auto reason = m_model.assistantDisabledReason(m_tabID);
  setEnabled(!reason);
  setToolTip(reason ? *reason : (isShown() ? QStringLiteral("Hide assistant") : QStringLiteral("Show assistant")));
  update();
}

void AssistantToggle::paintEvent(QPaintEvent*) {
  const auto& palette = ThemeHolder::shared().palette.get();
  const bool shown = isShown();
  const QColor highlight = ThemeHolder::shared().highlightColor();
  // Kept while what it is drawn from stays: the toolbar repaints around it far more often.
  const KeptInputs inputs{shown, isEnabled(), palette.isLight, highlight.rgba(), palette.borderStrong.rgba(),
                          palette.textMuted2.rgba()};
  if (inputs != m_keptInputs) {
    m_keptInputs = inputs;
    m_kept.drop();
  }
  m_kept.paint(this, [&](QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = shown ? highlight : (palette.isLight ? QColor(0, 0, 0) : QColor(255, 255, 255));
    fill.setAlphaF(shown ? 0.16 : (palette.isLight ? 0.06 : 0.04));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(roundedPath(shape, 7));
    QColor outline = shown ? highlight : palette.borderStrong;
    if (shown) outline.setAlphaF(0.4);
    strokeRounded(painter, shape, 7, outline);
    painter.restore();
    paintLook(painter);
  });
}

}  // namespace Wendrift
