#pragma once

#include <QWidget>

#include <optional>

#include "model/AppModel.h"

namespace Wendrift {

class SymbolButton;

// "Saving…", "Saved" or "Not saved" (in `error`, the failure's sentence as its help) for one tab;
// nothing, taking no space, when the tab has no save state. Main thread only.
class SaveBadge : public QWidget {
  Q_OBJECT
 public:
  explicit SaveBadge(QWidget* parent = nullptr);
  void setState(std::optional<AppModel::SaveState> state, const QString& failure = {});
  // The text shown; empty when nothing is shown.
  QString shownText() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<AppModel::SaveState> m_state;
};

// Undo and redo of the tab's document history; both off while the tab reviews a suggestion or
// shows its diff. Main thread only.
class UndoRedoControls : public QWidget {
  Q_OBJECT
 public:
  UndoRedoControls(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  void refresh();

 private:
  AppModel& m_model;
  QString m_tabID;
  SymbolButton* m_undo;
  SymbolButton* m_redo;
};

}  // namespace Wendrift
