#pragma once
#include <QWidget>

#include <functional>

#include "ui/SymbolButton.h"

namespace Wendrift {

// The title bar of scaffold modals that bring no header: the title in the modal title style,
// space, and the close button; padded 18 left and right, `height` (52) high. Main thread only.
class DefaultModalTitleBar : public QWidget {
  Q_OBJECT
 public:
  DefaultModalTitleBar(const QString& title, std::function<void()> onClose, QWidget* parent = nullptr);
  static constexpr int kHeight = 52;
};

}  // namespace Wendrift
