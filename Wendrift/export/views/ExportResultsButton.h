#pragma once

#include <QAbstractButton>

namespace Wendrift {

class AppModel;
class SmallSpinner;

// The toolbar's export button of one tab: the symbol, which opens the export sheet; while an
// export of the tab runs a spinner on a tinted square, which opens the sheet on its progress.
// Disabled while no export runs and the tab has no exportable result or its document runs.
class ExportResultsButton : public QAbstractButton {
 public:
  ExportResultsButton(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {26, 26}; }
  void refresh();
  bool showsSpinner() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppModel& m_model;
  QString m_tabID;
  SmallSpinner* m_spinner;
};

}  // namespace Wendrift
