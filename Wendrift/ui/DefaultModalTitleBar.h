#pragma once
#include <QWidget>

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

// The title bar of scaffold modals that bring no header: the title in the modal title style,
// space, and the close button; padded 18 left and right, `height` (52) high. Main thread only.
class DefaultModalTitleBar : public QWidget {
  Q_OBJECT
 public:
  DefaultModalTitleBar(const QString& title, std::function<void()> onClose, QWidget* parent = nullptr);
  static constexpr int kHeight = 52;
};

}  // namespace Wendrift
