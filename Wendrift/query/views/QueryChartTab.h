#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace Wendrift {

class AppModel;

// The query tab's Chart section: the tab's chart cell, found (or made) the first time the section
// comes on screen, shown while the tab's document holds it; an empty, transparent area otherwise.
class QueryChartTab final : public QWidget {
  Q_OBJECT

 public:
  QueryChartTab(AppModel& model, QString tabID, QWidget* parent = nullptr);

  const std::optional<QString>& chartCellID() const { return m_chartCellID; }
  // The view showing the chart cell, or none while no cell is shown.
  QWidget* cellView() const { return m_cellView; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  AppModel& m_model;
  QString m_tabID;
  std::optional<QString> m_chartCellID;
  QWidget* m_cellView = nullptr;
};

}  // namespace Wendrift
