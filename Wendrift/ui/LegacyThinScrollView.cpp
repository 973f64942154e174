#include "ui/LegacyThinScrollView.h"

namespace Wendrift {

LegacyThinScrollView::LegacyThinScrollView(QWidget* parent) : QScrollArea(parent) {}

}  // namespace Wendrift
