#pragma once

#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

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
  QStringList offlineIDs() const;
  QWidget* rowWidget(const QString& connectionID) const;
  void rebuild();

 protected:
  // Coming on screen dismisses the connection-down notices of the connections it shows offline.
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeRow(const Connection& connection);
  void queueRebuild();

  AppModel& m_model;
  QSet<QString> m_expanded;
  QWidget* m_body = nullptr;
  QVBoxLayout* m_bodyLayout = nullptr;
  QHash<QString, QWidget*> m_rows;
  bool m_queued = false;
};

}  // namespace Wendrift
