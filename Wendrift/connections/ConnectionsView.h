#pragma once

#include <QSet>

#include <array>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "records/ConnectionHealth.h"
#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Wendrift {

class AppModel;
struct Connection;

// The styled title of every full-page header: system 15 × font scale, semibold, textHi. The page
// puts its own symbol before it.
QLabel* pageHeaderLabel(const QString& title, QWidget* parent = nullptr);

// The Connections page: a header with "New connection", then the saved connections split into
// online and offline sections (or the empty state). A row expands into a card with the server
// facts and actions (online) or the failure and a retry (offline); its context menu checks
// health, makes it the app default, edits or deletes it. Main thread only.
class ConnectionsView : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionsView(AppModel& model, QWidget* parent = nullptr);

  void toggleExpanded(const QString& connectionID);
  const QSet<QString>& expanded() const { return m_expanded; }
  void presentEditor(const std::optional<Connection>& connection);
  // The row ids shown in each section, in order.
  QStringList onlineIDs() const;
  QWidget* rowWidget(const QString& connectionID) const;
  void rebuild();

  // The sums the stats strip shows, over the top-level entries of a cached table list.
  struct StatsSums {
    std::int64_t rows = 0;
    std::int64_t tableBytes = 0;
    std::int64_t indexBytes = 0;
    std::int64_t toastBytes = 0;
  };
  static StatsSums statsSums(const QList<SchemaTable>& tables);
  // "—" for a sum below 1, else the compact count ("~1.2K").
  static QString estimatedRowsText(std::int64_t rows);
  // The card's statistics: "Tables", "Indexes", "Rows (est.)" and, when anything takes space,
  // a rule and the "DATABASE SIZE" breakdown (total, table / index / toast legend, bar).
  static QWidget* statsStrip(const QList<SchemaTable>& tables, const StatsSums& sums, QWidget* parent = nullptr);
  // The bar's three segment widths in `width`: each its share of the total (at least 1 byte).
  static std::array<double, 3> sizeBarWidths(double width, std::int64_t tableBytes, std::int64_t indexBytes,
                                             std::int64_t toastBytes);
  // "Extensions", "<n> installed" and one chip per extension (its name, then its version when set).
  static QWidget* extensionsList(const QList<DatabaseInfo::Extension>& extensions, QWidget* parent = nullptr);

 protected:
  // Coming on screen dismisses the connection-down notices of the connections it shows offline.
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeRow(const Connection& connection);
  // The parts of a row, in the order it shows them.
  QWidget* rowHeader(const Connection& connection, const std::optional<ConnectionHealth>& health, bool isExpanded,
                     bool isDefault, QWidget* parent);
  void addReachableDetails(QVBoxLayout& column, const Connection& connection, bool checking,
                           const std::function<void()>& check, const std::function<void()>& edit, QWidget* frame);
  QWidget* rowFacts(const Connection& connection, const std::optional<DatabaseInfo>& info, QWidget* parent);
  QWidget* rowActions(const Connection& connection, bool checking, const std::function<void()>& check,
                      const std::function<void()>& edit, QWidget* parent);
  QWidget* rowFailure(const Connection& connection, const QString& message, QWidget* parent);
  QWidget* rowOfflineActions(bool checking, const std::function<void()>& check, const std::function<void()>& edit,
                             QWidget* parent);
  void showRowMenu(const Connection& connection, bool isDefault, const std::function<void()>& check,
                   const std::function<void()>& edit, QPoint at);
  void queueRebuild();

  AppModel& m_model;
  QSet<QString> m_expanded;
  QWidget* m_body = nullptr;
  QVBoxLayout* m_bodyLayout = nullptr;
  QHash<QString, QWidget*> m_rows;
  bool m_queued = false;
};

}  // namespace Wendrift
