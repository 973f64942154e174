#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "connections/ConnectionModalView.h"

namespace Wendrift {

class AppModel;
class CenteredPanelController;
class WindowState;

// Shows the connection editor over `root`'s window while the model's `connectionSheet` is set
// and this window has the focus (or no window has). The editor gets the model's cached secrets,
// tests through the database service and saves through AppModel::saveConnection; closing it
// clears the sheet. A click on the scrim closes it only while it holds no edits. Main thread only.
class ConnectionSheetPresenter : public QObject {
  Q_OBJECT
 public:
  ConnectionSheetPresenter(AppModel& model, WindowState& window, QWidget* root);
  ConnectionModalView* view() const { return m_view.data(); }
  void update();

 private:
  AppModel& m_model;
  WindowState& m_window;
  QWidget* m_root;
  CenteredPanelController* m_layer;
  QPointer<ConnectionModalView> m_view;
  QString m_shownID;
};

}  // namespace Wendrift
