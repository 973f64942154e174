#pragma once

#include <QString>

namespace Wendrift {

class AppModel;

// "App default (<name>)": the app's default connection (its chosen one, else the first saved
// one), or "App default (none)" without connections.
QString appDefaultConnectionLabel(const AppModel& model);

}  // namespace Wendrift
