#pragma once

#include <QWidget>

#include "mcp/views/PermissionsRules.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace Wendrift {

class AppModel;
class PermissionsTablesModel;
class SegControl;

// The page of a `permissions` tab: for one saved connection, which tool categories the assistant
// and outside agents may use, the default level of every table and the levels of single tables.
// The tables stand in a model/view list (one painted row per table, its level control drawn by
// the delegate), so a schema of thousands of tables makes no widget per row. It writes only
// through the permission operations of `mcp/ConnectionPermissions.h`. Main thread only.
class PermissionsView : public QWidget {
  Q_OBJECT

 public:
  explicit PermissionsView(AppModel& model, QWidget* parent = nullptr);
  ~PermissionsView() override;

  // The connection shown; changing it clears the filters and loads its schema when needed.
  void setConnection(const QString& connectionID);
  const QString& connection() const { return m_conn; }
  void setTableFilter(const QString& text);
  void setPermFilter(PermissionsRules::PermFilter filter);

  // For tests.
  SegControl* toolControl(const QString& key) const;
  QLabel* toolsSubtitle() const { return m_toolsSubtitle; }
  QLabel* tablesSubtitle() const { return m_tablesSubtitle; }
  PermissionsTablesModel* tablesModel() const { return m_tables; }
  QLineEdit* filterField() const { return m_filter; }
  // Which of the section's states shows: "off", "list", "noMatch", "schema".
  QString tablesState() const;
  // A click on the level control of the list's row `row`, at the segment of `option`.
  void pickTableLevel(int row, std::optional<ToolPermission> option);

 private:
  // The page's parts, top to bottom, then what their controls do and what they follow.
  QWidget* headerBar();
  QWidget* toolsCard(QWidget* content);
  QWidget* tableAccess(QWidget* content);
  QWidget* tableDefaultCard();
  QWidget* tableFilterBar();
  QWidget* tableList();
  void connectActions();
  void followChanges();
  void refresh();
  void loadSchemaIfNeeded(bool force);
  ConnectionPermissions permissions() const;

  AppModel& m_model;
  QString m_conn;
  PermissionsRules::PermFilter m_permFilter = PermissionsRules::PermFilter::all;
  bool m_refreshQueued = false;

  QAbstractButton* m_chip;
  QLabel* m_chipName;
  QLabel* m_toolsSubtitle;
  QList<std::pair<QString, SegControl*>> m_toolControls;
  QLabel* m_tablesSubtitle;
  QStackedWidget* m_tablesStack;
  QWidget* m_offCard;
  QWidget* m_accessBody;
  SegControl* m_defaultControl;
  QWidget* m_filterBar;
  QLineEdit* m_filter;
  QList<std::pair<PermissionsRules::PermFilter, QAbstractButton*>> m_chips;
  QStackedWidget* m_listStack;
  QListView* m_list;
  PermissionsTablesModel* m_tables;
  QWidget* m_noMatch;
  QWidget* m_schemaCard;
  QLabel* m_tablesMessage;
  QAbstractButton* m_loadSchema;
};

}  // namespace Wendrift
