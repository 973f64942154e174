#include "shell/DeleteTabAlert.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/HighlightButton.h"
#include "ui/theme/KitFont.h"
#include "ui/Text.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

QString deleteTabMessage(const QString& title) {
  return QStringLiteral("\u201C") + (title.isEmpty() ? QStringLiteral("Untitled") : title) +
         QStringLiteral("\u201D will be sent to the Trash for 30 days.");
}

DeleteTabAlert::DeleteTabAlert(const QString& title, std::function<void()> onDelete, std::function<void()> onCancel,
                               QWidget* parent)
    : RoundedCard(parent), m_onDelete(std::move(onDelete)) {
  setFocusPolicy(Qt::StrongFocus);
  const auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(10);
  auto* heading = new QLabel(QStringLiteral("Delete this tab?"), this);
  heading->setAlignment(Qt::AlignHCenter);
  Text::modalTitleStyle(heading);
  column->addWidget(heading);
  m_message = new QLabel(deleteTabMessage(title), this);
  m_message->setTextFormat(Qt::PlainText);
  m_message->setWordWrap(true);
  m_message->setAlignment(Qt::AlignHCenter);
  m_message->setFont(systemFont(12.5 * holder.fontScale.get()));
  m_message->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textMid.name(QColor::HexArgb)));
  column->addWidget(m_message);
  column->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancel->setFocusPolicy(Qt::NoFocus);
  m_delete = new HighlightButton(QStringLiteral("Delete"), this);
  m_delete->setFocusPolicy(Qt::NoFocus);
  buttons->addWidget(m_cancel, 1);
  buttons->addWidget(m_delete, 1);
  column->addLayout(buttons);
  connect(m_cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
    if (onCancel) onCancel();
  });
  connect(m_delete, &QAbstractButton::clicked, this, [this] {
    if (m_onDelete) m_onDelete();
  });
  const QMargins m = shadowMargins();
  setFixedWidth(kCardWidth + m.left() + m.right());
}

void DeleteTabAlert::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    event->accept();
    if (m_onDelete) m_onDelete();
    return;
  }
  RoundedCard::keyPressEvent(event);
}

}  // namespace Wendrift
