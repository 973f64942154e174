#pragma once
#include <QString>
#include <QWidget>

namespace Wendrift {

class AppModel;
class SymbolButton;

// The trash button of a notebook's messages console: empties the tab's console list (the entry
// stays, with no entries). Disabled, at opacity 0.4, while the tab has no entries. Clears nothing
// of the assistant's chats. Main thread only.
class ClearConsoleButton : public QWidget {
  Q_OBJECT
 public:
  ClearConsoleButton(AppModel& model, const QString& tabID, QWidget* parent = nullptr);

  // The number of entries of the tab's console; 0 without an entry.
  qsizetype entryCount() const;
  SymbolButton* button() const { return m_button; }

 private:
  void refresh();

  AppModel& m_model;
  QString m_tabID;
  SymbolButton* m_button = nullptr;
};

}  // namespace Wendrift
