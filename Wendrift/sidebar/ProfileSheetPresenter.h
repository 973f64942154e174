#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "sidebar/ProfileModal.h"

namespace Wendrift {

class AppModel;
class CenteredPanelController;
class WindowState;

// Shows the profile editor over `root`'s window while the model's `profileSheet` is set and this
// window has the focus (or none has); saving goes to AppModel::saveProfile, closing clears the
// sheet, and a click on the scrim closes it only while it holds no edits. Main thread only.
class ProfileSheetPresenter : public QObject {
  Q_OBJECT
 public:
  ProfileSheetPresenter(AppModel& model, WindowState& window, QWidget* root);
  ProfileModal* view() const { return m_view.data(); }
  void update();

 private:
  AppModel& m_model;
  WindowState& m_window;
  QWidget* m_root;
  CenteredPanelController* m_layer;
  QPointer<ProfileModal> m_view;
  QString m_shownID;
};

}  // namespace Wendrift
