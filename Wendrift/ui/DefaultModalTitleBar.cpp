#include "ui/DefaultModalTitleBar.h"
#include "ui/ModalCloseButton.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/Text.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

DefaultModalTitleBar::DefaultModalTitleBar(const QString& title, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent) {
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 0, 18, 0);
  auto* label = new QLabel(title, this);
  label->setTextFormat(Qt::PlainText);
  Text::modalTitleStyle(label);
  row->addWidget(label);
  row->addStretch(1);
  row->addWidget(new ModalCloseButton(std::move(onClose), this));
}

}  // namespace Wendrift
