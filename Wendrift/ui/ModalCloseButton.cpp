#include "ui/ModalCloseButton.h"

#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

ModalCloseButton::ModalCloseButton(std::function<void()> onClose, QWidget* parent)
    : SymbolButton(QSize(26, 26), 12, [] { return Look{QStringLiteral("xmark"), ThemeHolder::shared().palette->textMuted2}; },
                   parent) {
  setToolTip(tr("Close"));
  connect(this, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
}

}  // namespace Wendrift
