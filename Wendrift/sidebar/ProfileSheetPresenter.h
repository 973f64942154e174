#pragma once

#include "connections/SheetPresenter.h"
#include "sidebar/ProfileModal.h"

namespace Wendrift {

// Shows the profile editor while the model's `profileSheet` is set (see SheetPresenter); saving
// goes to AppModel::saveProfile.
class ProfileSheetPresenter : public SheetPresenter {
  Q_OBJECT
 public:
  ProfileSheetPresenter(AppModel& model, WindowState& window, QWidget* root);
  ProfileModal* view() const { return qobject_cast<ProfileModal*>(shownEditor()); }

 private:
  QWidget* build();
};

}  // namespace Wendrift
