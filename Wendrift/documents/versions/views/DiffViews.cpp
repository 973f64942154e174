#include "documents/versions/views/DiffViews.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <WendriftKit/Executor.h>

#include "documents/versions/views/DiffCellCard.h"
#include "documents/chrome/DiffHeaderBar.h"
#include "documents/versions/views/DiffTables.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

QString diffLoadKey(AppModel& model, const QString& tabID) {
  DocumentStore& store = model.documentStore();
  const auto base = store.versions().baseVersion(tabID);
  return (base ? base->id : QString()) + u'|' + DocumentVersion::cellsIdentity(store.versions().versionCells(tabID));
}

QList<DiffRow> queryDiffRows(const std::optional<DocumentDiff>& diff, const QList<VersionCell>& cells) {
  if (cells.isEmpty() || !diff || diff->cells.isEmpty()) return {};
  const auto state = diff->cells.constFind(cells.first().ordinal);
  if (state == diff->cells.cend() || std::holds_alternative<DocumentDiff::Unchanged>(*state)) return {};
  return diff->rowsByOrdinal(cells).value(cells.first().ordinal);
}

DiffComputingPlaceholder::DiffComputingPlaceholder(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(40 + 40 + 16);
  startTimer(80);
}

void DiffComputingPlaceholder::timerEvent(QTimerEvent*) {
  m_phase = (m_phase + 1) % 12;
  update();
}

void DiffComputingPlaceholder::paintEvent(QPaintEvent*) {
  const ThemeHolder& theme = ThemeHolder::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QString text = QStringLiteral("Computing diff…");
  const QFont font = systemFont(12 * theme.fontScale.get());
  const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
  const double spinner = 16;
  const double left = (width() - spinner - 8 - textWidth) / 2;
  const QPointF centre(left + spinner / 2, height() / 2.0);
  for (int i = 0; i < 12; ++i) {
    QColor tick = theme.palette->textMuted;
    tick.setAlphaF(0.2 + 0.8 * double((i + m_phase) % 12) / 11);
    painter.save();
    painter.translate(centre);
    painter.rotate(30.0 * i);
    painter.setPen(QPen(tick, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, -4), QPointF(0, -7));
    painter.restore();
  }
  painter.setFont(font);
  painter.setPen(theme.palette->textMuted);
  painter.drawText(QRectF(left + spinner + 8, 0, textWidth + 1, height()), Qt::AlignVCenter, text);
}

DiffViewBase::DiffViewBase(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_header = new DiffHeaderBar(model, tabID, this);
  layout->addWidget(m_header);
  m_content = new QWidget(this);
  m_contentLayout = new QVBoxLayout(m_content);
  m_contentLayout->setContentsMargins(0, 0, 0, 0);
  m_contentLayout->setSpacing(0);
  layout->addWidget(m_content, 1);
  DocumentStore& store = model.documentStore();
  const auto keyMayChange = [this] { startLoadIfNeeded(); };
  store.documentsByTab.subscribe(this, tabID, keyMayChange);
  store.versions().versionsByTab.subscribe(this, keyMayChange);
  store.versions().baseVersionIDByTab.subscribe(this, keyMayChange);
  // The style changes what is drawn, never what is loaded.
  model.settingsService().diffStyleSplit.subscribe(this, [this] {
    if (m_loaded) rebuild();
  });
}

void DiffViewBase::clearContent() {
  while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

void DiffViewBase::rebuild() {
  clearContent();
  if (!m_loaded) {
    m_contentLayout->addWidget(new DiffComputingPlaceholder(m_content));
    m_contentLayout->addStretch(1);
    return;
  }
  showContent();
}

void DiffViewBase::startLoadIfNeeded() {
  const QString key = diffLoadKey(m_model, m_tabID);
  if (m_started && key == m_key) return;
  m_started = true;
  m_key = key;
  m_loaded = false;
  rebuild();
  m_task.replace(load(key));
}

void DiffViewBase::finishLoad() {
  m_loaded = true;
  rebuild();
}

QueryDiffView::QueryDiffView(AppModel& model, const QString& tabID, QWidget* parent) : DiffViewBase(model, tabID, parent) {
  const auto paintBackground = [this] {
    QPalette p = palette();
    p.setColor(QPalette::Window, ThemeHolder::shared().palette->bodyBg);
    setPalette(p);
    setAutoFillBackground(true);
  };
  paintBackground();
  onThemeChange(this, paintBackground);
  contentLayout()->setContentsMargins(0, 0, 0, 20);
  startLoadIfNeeded();
}

WendriftKit::Task<void> QueryDiffView::load(QString key) {
  QPointer<QueryDiffView> self(this);
  DocumentStore& store = m_model.documentStore();
  const std::optional<DocumentDiff> diff = co_await store.versions().documentDiff(m_tabID);
  if (!self) co_return;
  const QList<VersionCell> cells = store.versions().versionCells(m_tabID);
  const auto job = [&] { return queryDiffRows(diff, cells); };
  auto offMain = WendriftKit::ThreadPoolExecutor::shared().run(job, WendriftKit::RunPolicy::runRegardless);
  QList<DiffRow> rows = co_await offMain;
  if (!self || self->m_key != key) co_return;
  self->m_rows = std::move(rows);
  self->finishLoad();
}

void QueryDiffView::showContent() {
  auto* rule = new QWidget(contentArea());
  rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  QPalette p = rule->palette();
  p.setColor(QPalette::Window, ThemeHolder::shared().palette->border);
  rule->setPalette(p);
  contentLayout()->addWidget(rule);
  if (m_model.settingsService().diffStyleSplit.get()) {
    contentLayout()->addWidget(new SplitDiffTable(splitDiffRows(m_rows), true, false, contentArea()), 1);
  } else {
    contentLayout()->addWidget(new UnifiedDiffTable(m_rows, true, false, contentArea()), 1);
  }
}

NotebookDiffView::NotebookDiffView(AppModel& model, const QString& tabID, QWidget* parent)
    : DiffViewBase(model, tabID, parent) {
  contentLayout()->setContentsMargins(20, 8, 20, 20);
  contentLayout()->setSpacing(14);
  // The header and the cards scroll together, in a column at most 940 wide and centred.
  auto* outer = static_cast<QVBoxLayout*>(layout());
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* page = new QWidget(scroll);
  auto* centred = new QHBoxLayout(page);
  centred->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(page);
  column->setMaximumWidth(940);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  outer->removeWidget(header());
  outer->removeWidget(contentArea());
  columnLayout->addWidget(header());
  columnLayout->addWidget(contentArea(), 1);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centred->addStretch(1);
  centred->addWidget(column, 1000);
  centred->addStretch(1);
  scroll->setWidget(page);
  outer->addWidget(scroll, 1);
  const auto paintBackground = [this, scroll, page] {
    QPalette p = palette();
    p.setColor(QPalette::Window, ThemeHolder::shared().palette->bodyBg);
    setPalette(p);
    setAutoFillBackground(true);
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
  };
  paintBackground();
  onThemeChange(this, paintBackground);
  startLoadIfNeeded();
}

WendriftKit::Task<void> NotebookDiffView::load(QString key) {
  QPointer<NotebookDiffView> self(this);
  DocumentStore& store = m_model.documentStore();
  std::optional<DocumentDiff> diff = co_await store.versions().documentDiff(m_tabID);
  if (!self) co_return;
  const QList<VersionCell> cells = store.versions().versionCells(m_tabID);
  const auto job = [&] { return diff ? diff->rowsByOrdinal(cells) : QMap<std::int64_t, QList<DiffRow>>(); };
  auto offMain = WendriftKit::ThreadPoolExecutor::shared().run(job, WendriftKit::RunPolicy::runRegardless);
  QMap<std::int64_t, QList<DiffRow>> rows = co_await offMain;
  if (!self || self->m_key != key) co_return;
  self->m_diff = std::move(diff);
  self->m_rowsByOrdinal = std::move(rows);
  self->finishLoad();
}

std::optional<QString> NotebookDiffView::baseSource(std::int64_t ordinal) const {
  const auto base = m_model.documentStore().versions().baseVersion(m_tabID);
  if (!base) return std::nullopt;
  for (const VersionCell& cell : base->cells) {
    if (cell.ordinal == ordinal) return cell.source;
  }
  return std::nullopt;
}

int NotebookDiffView::cardCount() const { return int(contentArea()->findChildren<DiffCellCard*>().size()); }

void NotebookDiffView::showContent() {
  using State = DiffCellCard::State;
  const bool split = m_model.settingsService().diffStyleSplit.get();
  const auto rowsAt = [&](std::int64_t ordinal) -> std::optional<QList<DiffRow>> {
    const auto found = m_rowsByOrdinal.constFind(ordinal);
    if (found == m_rowsByOrdinal.cend()) return std::nullopt;
    return *found;
  };
  const auto addDeleted = [&](std::int64_t anchor) {
    if (!m_diff) return;
    for (const VersionCell& cell : m_diff->deletedAfter.value(anchor)) {
      contentLayout()->addWidget(new DiffCellCard(cell, State::deleted, rowsAt(cell.ordinal), split, std::nullopt, contentArea()));
    }
  };
  addDeleted(0);
  for (const NotebookCell& cell : m_model.documentStore().cells(m_tabID)) {
    const VersionCell versionCell{rawValue(cell.kind), cell.source, cell.ordinal, CellDisplayMode::visible};
    if (m_diff) {
      const auto state = m_diff->cells.constFind(cell.ordinal);
      if (state != m_diff->cells.cend()) {
        if (std::holds_alternative<DocumentDiff::Added>(*state)) {
          contentLayout()->addWidget(
              new DiffCellCard(versionCell, State::added, rowsAt(cell.ordinal), split, std::nullopt, contentArea()));
        } else if (std::holds_alternative<DocumentDiff::Modified>(*state)) {
          std::optional<QList<DiffRow>> rows = rowsAt(cell.ordinal);
          const auto base = cell.kind == NotebookCellKind::chart ? baseSource(cell.ordinal) : std::nullopt;
          if (base) {
            rows = QList<DiffRow>{DiffRow{DiffRow::Kind::removed, 1, std::nullopt, chartSummaryLine(*base), {}},
                                  DiffRow{DiffRow::Kind::added, std::nullopt, 1, chartSummaryLine(cell.source), {}}};
          }
          contentLayout()->addWidget(new DiffCellCard(versionCell, State::modified, rows, split, std::nullopt, contentArea()));
        }
      }
    }
    addDeleted(cell.ordinal);
  }
  contentLayout()->addStretch(1);
}

}  // namespace Wendrift
