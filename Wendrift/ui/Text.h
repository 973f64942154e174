#pragma once

class QLabel;

namespace Wendrift::Text {

// Styles `label` as a modal title: the system font at 14 × font scale, semibold, in the
// palette's `textHi`, and keeps it so through every later theme or font-size change while the
// label lives. Returns `label`. Main thread only.
QLabel* modalTitleStyle(QLabel* label);

}  // namespace Wendrift::Text
