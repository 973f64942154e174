#include "ui/DefaultModalTitleBar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/Text.h"
#include "ui/ThemeHolder.h"

namespace Wendrift {

ModalCloseButton::ModalCloseButton(std::function<void()> onClose, QWidget* parent)
    : SymbolButton(QSize(26, 26), 12, [] { return Look{QStringLiteral("xmark"), ThemeHolder::shared().palette->textMuted2}; },
                   parent) {
  setToolTip(tr("Close"));
  connect(this, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
}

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
