#pragma once
#include <QString>

class QWidget;

namespace WendriftTest {

// Saves `widget` as "<name>.png" in the folder named by WENDRIFT_SCREENSHOTS, so that a person can
// look at what a widget test drew. Does nothing when the variable is unset. Main thread only.
// Returns false only when the variable is set and the file could not be written.
bool saveScreenshot(QWidget& widget, const QString& name);

}  // namespace WendriftTest
