#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;
class QLabel;
class QAbstractButton;

namespace Wendrift {

class AppModel;
class PlainInputField;

// The searchable list from which the user picks the current document's connection or starts a
// new one. A view of the model: the saved connections with their health dots, a checkmark on the
// selected one (`selected`, else the active tab's connection), a name filter as typed, and "New
// connection" at the bottom. Its owner presents it in an anchored popup, decides its width and
// closes the popup on `onDone`, which follows every choice. Main thread only.
class ConnectionMenu : public QWidget {
  Q_OBJECT
 public:
  ConnectionMenu(AppModel& model, std::optional<QString> selected, std::function<void(const QString&)> onSelect,
                 std::function<void()> onDone, QWidget* parent = nullptr);

  // The ids of the connections shown for the current search, in the saved order.
  QStringList shownConnectionIDs() const;
  // The id the checkmark is on; none when no shown or hidden connection is marked.
  std::optional<QString> markedConnectionID() const;
  QString search() const { return m_search; }
  void setSearch(const QString& text);
  // What a click on a row or on "New connection" does.
  void choose(const QString& connectionID);
  void chooseNewConnection();
  PlainInputField* searchField() const { return m_field; }
  QAbstractButton* newConnectionButton() const { return m_newButton; }
  QList<QAbstractButton*> rowButtons() const { return m_rows; }

 private:
  void rebuild();
  void restyle();

  AppModel& m_model;
  std::optional<QString> m_selected;
  std::function<void(const QString&)> m_onSelect;
  std::function<void()> m_onDone;
  QString m_search;
  PlainInputField* m_field = nullptr;
  QLabel* m_icon = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_listBody = nullptr;
  QVBoxLayout* m_listLayout = nullptr;
  QList<QAbstractButton*> m_rows;
  QLabel* m_empty = nullptr;
  QAbstractButton* m_newButton = nullptr;
  QList<QWidget*> m_dividers;
  bool m_rebuildQueued = false;
};

}  // namespace Wendrift
