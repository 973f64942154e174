#pragma once

#include "connections/ConnectionModalView.h"
#include "connections/SheetPresenter.h"

namespace Wendrift {

// Shows the connection editor while the connections service's `connectionSheet` is set (see
// SheetPresenter). The editor gets the service's cached secrets, tests through the database
// service and saves through ConnectionsService::saveConnectionInBackground.
class ConnectionSheetPresenter : public SheetPresenter {
  Q_OBJECT
 public:
  ConnectionSheetPresenter(AppModel& model, WindowState& window, QWidget* root);
  ConnectionModalView* view() const { return qobject_cast<ConnectionModalView*>(shownEditor()); }

 private:
  QWidget* build();
};

}  // namespace Wendrift
