#include "query/views/QueryChartTab.h"

#include <QVBoxLayout>

#include "documents/DocumentStore.h"
#include "documents/views/ChartCellView.h"
#include "model/AppModel.h"
#include "query/views/QueryViewParts.h"

namespace Wendrift {

QueryChartTab::QueryChartTab(AppModel& model, QString tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_model.documentStore().documentsByTab.subscribe(this, m_tabID, [this] { refresh(); });
}

void QueryChartTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Asking makes the cell when the query has none, so only a section a person opens adds one.
  m_chartCellID = m_model.queryChartCellID(m_tabID);
  refresh();
}

void QueryChartTab::refresh() {
  bool held = false;
  if (m_chartCellID) {
    for (const NotebookCell& cell : m_model.documentStore().cells(m_tabID)) {
      if (cell.id == *m_chartCellID) {
        held = true;
        break;
      }
    }
  }
  if (held == (m_cellView != nullptr)) return;
  if (held) {
    m_cellView = new ChartCellView(m_model, m_tabID, *m_chartCellID, this);
    layout()->addWidget(m_cellView);
  } else {
    delete m_cellView;
    m_cellView = nullptr;
  }
}

}  // namespace Wendrift
