#include "export/views/ExportResultsButton.h"

#include <QPainter>

#include "documents/DocumentStore.h"
#include "export/ExportService.h"
#include "ui/PaintedButton.h"
#include "model/AppModel.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

ExportResultsButton::ExportResultsButton(AppModel& model, const QString& tabID, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_tabID(tabID), m_spinner(new SmallSpinner(this)) {
  setObjectName(QStringLiteral("ExportResultsButton"));
  setFixedSize(26, 26);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  m_spinner->move(5, 5);
  connect(this, &QAbstractButton::clicked, this, [this] { m_model.service<ExportService>().exportSheetTabID.set(m_tabID); });
  auto again = [this] { refresh(); };
  m_model.service<ExportService>().runningExportByTab.subscribe(this, again);
  m_model.documentStore().runs().runSessions.subscribeAll(this, [this](const QString&) { refresh(); });
  m_model.documentStore().runs().cellOutputs.subscribeAll(this, [this](const QString&) { refresh(); });
  onThemeChange(this, [this] { update(); });
  refresh();
}

bool ExportResultsButton::showsSpinner() const { return m_model.service<ExportService>().hasRunningExport(m_tabID); }

void ExportResultsButton::refresh() {
  const bool exporting = m_model.service<ExportService>().hasRunningExport(m_tabID);
  const bool running = !m_model.documentStore().runs().sessionsForTab(m_tabID).isEmpty();
  const bool results = m_model.service<ExportService>().hasExportableResults(m_tabID);
  setEnabled(exporting || (results && !running));
  setToolTip(exporting ? QStringLiteral("Export in progress — click to view")
             : running ? QStringLiteral("Can’t export while this document is running")
                       : QStringLiteral("Export results as CSV or Excel…"));
  m_spinner->setVisible(exporting);
  update();
}

void ExportResultsButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (m_spinner->isVisible()) {
    QColor tint = ThemeHolder::shared().highlightColor();
    tint.setAlphaF(0.16);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawPath(roundedPath(QRectF(rect()), 6));
    return;
  }
  p.setOpacity(isEnabled() ? 1.0 : 0.4);
  const double side = symbolSide(12);
  paintSymbol(p, QRectF(rect()), QStringLiteral("square.and.arrow.down"), side, pal().textMuted2);
}

}  // namespace Wendrift
