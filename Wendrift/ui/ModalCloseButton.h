#pragma once
#include <functional>

#include "ui/SymbolButton.h"

namespace Wendrift {

// The close button of modal title bars: "xmark" at 12 points, medium, `textMuted2`, in a
// 26 × 26 clickable square, tooltip "Close". It takes no keyboard focus, so Return and Escape
// never press it. Main thread only.
class ModalCloseButton : public SymbolButton {
  Q_OBJECT
 public:
  explicit ModalCloseButton(std::function<void()> onClose, QWidget* parent = nullptr);
};

}  // namespace Wendrift
