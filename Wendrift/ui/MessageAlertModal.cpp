#include "ui/MessageAlertModal.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/HighlightButton.h"
#include "ui/Text.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

MessageAlertModal::MessageAlertModal(const QString& message, std::function<void()> onOK, QWidget* parent)
    : MessageAlertModal(message, QString(), kCardWidth, std::move(onOK), parent) {}

MessageAlertModal::MessageAlertModal(const QString& message, const QString& detail, int width,
                                     std::function<void()> onOK, QWidget* parent)
    : RoundedCard(parent), m_onOK(std::move(onOK)) {
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(detail.isEmpty() ? 18 : 16);
  m_message = new QLabel(message, this);
  m_message->setTextFormat(Qt::PlainText);
  m_message->setWordWrap(true);
  m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Text::modalTitleStyle(m_message);
  column->addWidget(m_message);
  if (!detail.isEmpty()) {
    m_detail = new QLabel(detail, this);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto restyle = [this] {
      m_detail->setFont(systemFont(12 * ThemeHolder::shared().fontScale.get()));
      QPalette p = m_detail->palette();
      p.setColor(QPalette::WindowText, ThemeHolder::shared().palette->textDim);
      m_detail->setPalette(p);
    };
    restyle();
    onThemeChange(this, restyle);
    column->addWidget(m_detail);
  }
  m_ok = new HighlightButton(tr("OK"), this);
  m_ok->setFocusPolicy(Qt::NoFocus);
  connect(m_ok, &QAbstractButton::clicked, this, [this] {
    if (m_onOK) m_onOK();
  });
  column->addWidget(m_ok);
  const QMargins m = shadowMargins();
  setFixedWidth(width + m.left() + m.right());
}

void MessageAlertModal::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    event->accept();
    if (m_onOK) m_onOK();
    return;
  }
  RoundedCard::keyPressEvent(event);
}

}  // namespace Wendrift
