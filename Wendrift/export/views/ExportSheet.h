#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include <WendriftKit/Task.h>

#include "export/ExportRecords.h"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace Wendrift {

class AppModel;
class PaintedButton;
class PlainInputField;
class SectionHeader;
class ThemedInputField;

// The export dialog of one tab: the results to export with their names, the format and the Excel
// layout, and the export action; while an export of the tab runs, its progress with "Cancel" and
// "Continue in background". It closes itself when the tab's export ends.
class ExportSheet : public QWidget {
  Q_OBJECT
 public:
  struct Item {
    ExportableResult result;
    bool included = true;
    QString name;
  };

  ExportSheet(AppModel& model, const QString& tabID, std::function<void()> onClose, QWidget* parent = nullptr);

  static constexpr double kWidth = 560;

  // ---- State, for the tests ----
  ExportFormat format() const { return m_format; }
  ExcelLayout layout() const { return m_layout; }
  const std::vector<Item>& items() const { return m_items; }
  const std::optional<QString>& activeJobID() const { return m_activeJobID; }
  bool canExport() const;
  bool oneWorkbookMode() const { return m_format == ExportFormat::xlsx && m_layout == ExcelLayout::oneWorkbook; }
  // The sheet's widgets, for the tests.
  PaintedButton* formatCard(ExportFormat format) const;
  PaintedButton* layoutPill(ExcelLayout layout) const;
  PaintedButton* selectAllButton() const { return m_selectAll; }
  PaintedButton* selectNoneButton() const { return m_selectNone; }
  PaintedButton* exportButton() const { return m_export; }
  PaintedButton* cancelRunningButton() const { return m_cancelRunning; }
  QLabel* countLabel() const { return m_count; }
  QLabel* progressTitle() const { return m_progressTitle; }
  QProgressBar* progressBar() const { return m_bar; }
  QString listHeaderText() const;
  PlainInputField* nameField(int row) const;
  PaintedButton* selectionBox(int row) const;
  QLabel* extensionLabel(int row) const;

  void setFormat(ExportFormat format);
  void setLayout(ExcelLayout layout);
  void setAllIncluded(bool included);
  void exportSelected();

 private:
  // The sheet's parts, top to bottom.
  QWidget* sheetHeader();
  QWidget* buildForm(QWidget* content);
  QHBoxLayout* formatCards();
  QWidget* layoutPills();
  QHBoxLayout* resultsHeader();
  QWidget* buildProgress(QWidget* content);
  QWidget* buildIdleFooter(QWidget* footerBar);
  QWidget* buildRunningFooter(QWidget* footerBar);
  struct Row;
  void load();
  void buildRows();
  void refresh();
  void refreshProgress();
  void enterRunning(const QString& jobID);
  static WendriftKit::Task<void> runStart(QPointer<ExportSheet> self, QString tabID, QList<ExportChoice> choices,
                                          ExportFormat format, ExcelLayout layout);

  AppModel& m_model;
  QString m_tabID;
  std::function<void()> m_onClose;
  ExportFormat m_format = ExportFormat::csv;
  ExcelLayout m_layout = ExcelLayout::oneWorkbook;
  // Reserved once loaded and never resized: the rows' fields bind to the names in place.
  std::vector<Item> m_items;
  std::optional<QString> m_error;
  std::optional<QString> m_activeJobID;
  bool m_closing = false;
  bool m_starting = false;

  QWidget* m_scaffold = nullptr;
  QWidget* m_form = nullptr;
  QWidget* m_progress = nullptr;
  QWidget* m_footer = nullptr;
  QWidget* m_runningFooter = nullptr;
  PaintedButton* m_csvCard = nullptr;
  PaintedButton* m_excelCard = nullptr;
  QWidget* m_layoutRow = nullptr;
  PaintedButton* m_oneWorkbookPill = nullptr;
  PaintedButton* m_separatePill = nullptr;
  SectionHeader* m_listHeader = nullptr;
  PaintedButton* m_selectAll = nullptr;
  PaintedButton* m_selectNone = nullptr;
  QVBoxLayout* m_list = nullptr;
  std::vector<Row*> m_rows;
  QLabel* m_count = nullptr;
  PaintedButton* m_export = nullptr;
  PaintedButton* m_cancelRunning = nullptr;
  PaintedButton* m_continue = nullptr;
  QLabel* m_progressTitle = nullptr;
  QProgressBar* m_bar = nullptr;
};

}  // namespace Wendrift
