#pragma once
#include <QString>

class QImage;
class QWidget;

namespace WendriftTest {

// Whether `image` holds more than one colour: a picture of a view that drew something.
bool hasDrawing(const QImage& image);

// Saves `widget` as "<name>.png" in the folder named by WENDRIFT_SCREENSHOTS, so that a person can
// look at what a widget test drew; without the variable nothing is written. Either way the widget
// is grabbed, and a grab of one flat colour fails the running case. Main thread only. Returns
// false when the grab drew nothing or the file could not be written.
bool saveScreenshot(QWidget& widget, const QString& name);

}  // namespace WendriftTest
