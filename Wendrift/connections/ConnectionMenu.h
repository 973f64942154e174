#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace Wendrift {

class AppModel;

// The connection picker: a search field, the saved connections in stored order filtered by name
// (case-insensitive), each with its status dot, name and "PG" badge and a check on the selected
// one, "No connections found" when none matches, and "New connection". A choice calls `onSelect`
// (without one: the active tab's connection is set) and then `onDone`. Main thread only.
class ConnectionMenu : public QWidget {
  Q_OBJECT
 public:
  ConnectionMenu(AppModel& model, std::optional<QString> selected,
                 std::optional<std::function<void(const QString&)>> onSelect, std::function<void()> onDone,
                 QWidget* parent = nullptr);
  // The names of the rows shown now, in order.
  QStringList shownNames() const;
  void setSearch(const QString& text);
  // Picks the row of that connection id, as a click does.
  void choose(const QString& connectionID);
  // The connection id the check mark is on; none when none.
  std::optional<QString> checkedID() const;

 private:
  void rebuild();
  AppModel& m_model;
  std::optional<QString> m_selected;
  std::optional<std::function<void(const QString&)>> m_onSelect;
  std::function<void()> m_onDone;
  QString m_search;
  QWidget* m_rows;
  QWidget* m_field;
};

}  // namespace Wendrift
