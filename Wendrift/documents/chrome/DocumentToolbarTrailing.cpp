#include "documents/chrome/DocumentToolbarTrailing.h"

#include "onboarding/MascotViews.h"
#include "ui/LoadingDots.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <WendriftKit/TextUtilities.h>

#include "documents/chrome/DiffHeaderBar.h"
#include "documents/DocumentStore.h"
#include "export/views/ExportResultsButton.h"
#include "model/AppModel.h"
#include "ui/DisabledHelpTracker.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

void formatSQLCells(AppModel& model, const QString& tabID) {
  auto& store = model.documentStore();
  store.formatSQLCells(tabID);
  store.requestRehighlight(tabID);
}

FormatSQLButton::FormatSQLButton(AppModel& model, const QString& tabID, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_tabID(tabID) {
  setFixedSize(26, 26);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [this] { formatSQLCells(m_model, m_tabID); });
  m_model.suggestionReviewTabs.subscribe(this, [this] { refresh(); });
  m_model.diffViewTabs.subscribe(this, [this] { refresh(); });
  onThemeChange(this, [this] { update(); });
  new DisabledHelpTracker(this, QStringLiteral("Not available while viewing a diff"));
  refresh();
}

void FormatSQLButton::refresh() {
  const bool disabled = m_model.isReviewingSuggestion(m_tabID);
  setEnabled(!disabled);
  const auto tab = m_model.tab(m_tabID);
  const bool notebook = tab && tab->kind == TabKind::notebook;
  setToolTip(disabled ? QString()
                      : (notebook ? QStringLiteral("Format the SQL in every cell") : QStringLiteral("Format the SQL")));
  update();
}

void FormatSQLButton::paintEvent(QPaintEvent*) {
  const auto& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  painter.setFont(ThemeHolder::shared().monoFont(10.5, QFont::DemiBold));
  painter.setPen(isEnabled() ? palette.textMuted : palette.textFaint);
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("fmt"));
}

ResultsDiskToggle::ResultsDiskToggle(AppModel& model, const QString& tabID, QWidget* parent)
    : SymbolButton(QSize(26, 26), 12,
                   [this] {
                     const auto& palette = ThemeHolder::shared().palette.get();
                     const bool on = onDisk();
                     const QColor highlight = ThemeHolder::shared().highlightColor();
                     QColor fill = highlight;
                     fill.setAlphaF(0.12);
                     return Look{on ? QStringLiteral("externaldrive.fill.badge.checkmark") : QStringLiteral("externaldrive"),
                                 on ? highlight : palette.textMuted, on ? fill : QColor(), 7};
                   },
                   parent),
      m_model(model),
      m_tabID(tabID) {
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [this] { m_model.resultsService().setResultsDiskOverride(m_tabID, !onDisk()); });
  m_model.resultsService().resultsDiskOverrides.subscribe(this, [this] { refresh(); });
  m_model.settingsService().persistResultsToDisk.subscribe(this, [this] { refresh(); });
  onThemeChange(this, [this] { update(); });
  refresh();
}

bool ResultsDiskToggle::onDisk() const {
  const auto found = m_model.resultsService().resultsDiskOverrides->constFind(m_tabID);
  return found != m_model.resultsService().resultsDiskOverrides->cend() ? *found : m_model.settingsService().persistResultsToDisk.get();
}

void ResultsDiskToggle::refresh() {
  const auto tab = m_model.tab(m_tabID);
  const QString kind = tab && tab->kind == TabKind::notebook ? QStringLiteral("notebook") : QStringLiteral("query");
  setToolTip(onDisk() ? QStringLiteral("Results are kept on disk for this ") + kind +
                            QStringLiteral(" \u2014 they survive relaunch. Click to keep them in memory only.")
                      : QStringLiteral("Keep this ") + kind + QStringLiteral("\u2019s results on disk so they survive relaunch."));
  update();
}

DocumentToolbarTrailing::DocumentToolbarTrailing(AppModel& model, const QString& tabID, QWidget* leading,
                                                 QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  if (leading) row->addWidget(leading);
  row->addWidget(new DiffViewToggle(model, tabID, this));
  m_format = new FormatSQLButton(model, tabID, this);
  row->addWidget(m_format);
  m_disk = new ResultsDiskToggle(model, tabID, this);
  row->addWidget(m_disk);
  row->addWidget(new ExportResultsButton(model, tabID, this));
}

DocumentContentLoadingView::DocumentContentLoadingView(QWidget* parent)
    : QWidget(parent),
      m_indicator(new ZoduTypingIndicator(ThemeHolder::shared().palette.get().textMuted, 40, this)),
      m_dots(new LoadingDots(ThemeHolder::shared().palette.get().textMuted, this)) {
  onThemeChange(this, [this] {
    m_indicator->setColor(ThemeHolder::shared().palette.get().textMuted);
    m_dots->setColor(ThemeHolder::shared().palette.get().textMuted);
    update();
  });
}

void DocumentContentLoadingView::resizeEvent(QResizeEvent*) {
  // The indicator over the dots, 12 apart, the pair centred.
  const int stackHeight = m_indicator->height() + 12 + m_dots->height();
  const int top = (height() - stackHeight) / 2;
  m_indicator->move((width() - m_indicator->width()) / 2, top);
  m_dots->move((width() - m_dots->width()) / 2, top + m_indicator->height() + 12);
}

void DocumentContentLoadingView::paintEvent(QPaintEvent*) {
  const auto& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette.panelBg);
}

}  // namespace Wendrift
