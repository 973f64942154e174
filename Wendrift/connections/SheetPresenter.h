#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace Wendrift {

class AppModel;
class CenteredPanelController;
class WindowState;

// Shows an editor sheet over `root`'s window while the model holds a sheet for it and this window
// has the focus (or no window has); one sheet id is shown once. Closing the editor (its own
// close, Escape) clears the sheet; a click on the scrim closes it only while the editor holds no
// edits. The editors' presenters differ only in their hooks. Main thread only.
class SheetPresenter : public QObject {
  Q_OBJECT
 public:
  struct Hooks {
    // The id of the sheet to show; none while there is none.
    std::function<std::optional<QString>()> sheetID;
    // Clears the model's sheet.
    std::function<void()> clear;
    // The editor for the current sheet.
    std::function<QWidget*()> build;
    // Whether the shown editor holds edits a scrim click would lose.
    std::function<bool(QWidget*)> holdsEdits;
  };
  SheetPresenter(AppModel& model, WindowState& window, QWidget* root, Hooks hooks);
  void update();

 protected:
  QWidget* shownEditor() const { return m_view.data(); }
  AppModel& m_model;

 private:
  WindowState& m_window;
  QWidget* m_root;
  Hooks m_hooks;
  CenteredPanelController* m_layer;
  QPointer<QWidget> m_view;
  QString m_shownID;
};

}  // namespace Wendrift
