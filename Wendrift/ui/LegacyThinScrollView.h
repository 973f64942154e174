#pragma once
#include <QScrollArea>

namespace Wendrift {

// A scroll area whose thin bars take their 11 points beside the content, always shown, painted
// over the palette's `bodyBg` (the SQL editor uses it). Main thread only.
class LegacyThinScrollView : public QScrollArea {
  Q_OBJECT
 public:
  explicit LegacyThinScrollView(QWidget* parent = nullptr);
};

}  // namespace Wendrift
