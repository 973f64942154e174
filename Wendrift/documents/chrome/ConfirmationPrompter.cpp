#include "documents/chrome/ConfirmationPrompter.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "ui/CenteredPanelController.h"
#include "ui/HighlightButton.h"
#include "ui/RoundedCard.h"
#include "ui/Text.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include <QPointer>
#include <QPushButton>

namespace Wendrift {

namespace {

// The question as the app's other confirmations look: a card over the window's scrim with the
// title, the message, Cancel and the confirming button (Return confirms; Escape and the scrim
// cancel), in place of the desktop's message box.
class ConfirmationCard final : public RoundedCard {
 public:
  ConfirmationCard(const ConfirmationRequest& request, std::function<void(bool)> decide)
      : m_decide(std::move(decide)) {
    setObjectName(QStringLiteral("ConfirmationCard"));
    setFocusPolicy(Qt::StrongFocus);
    const auto& holder = ThemeHolder::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(10);
    auto* heading = new QLabel(request.title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignHCenter);
    Text::modalTitleStyle(heading);
    column->addWidget(heading);
    auto* message = new QLabel(request.message, this);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    message->setFont(systemFont(12.5 * holder.fontScale.get()));
    message->setStyleSheet(QStringLiteral("color: %1;").arg(holder.palette->textMid.name(QColor::HexArgb)));
    column->addWidget(message);
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("ConfirmationCancel"));
    cancel->setFocusPolicy(Qt::NoFocus);
    auto* confirm = new HighlightButton(request.confirm, this);
    confirm->setObjectName(QStringLiteral("ConfirmationConfirm"));
    confirm->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(cancel, 1);
    buttons->addWidget(confirm, 1);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { m_decide(false); });
    connect(confirm, &QAbstractButton::clicked, this, [this] { m_decide(true); });
    const QMargins m = shadowMargins();
    setFixedWidth(300 + m.left() + m.right());
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
      event->accept();
      m_decide(true);
      return;
    }
    RoundedCard::keyPressEvent(event);
  }

 private:
  std::function<void(bool)> m_decide;
};

class CardPrompter final : public ConfirmationPrompter {
 public:
  void ask(QWidget* over, const ConfirmationRequest& request, std::function<void(bool)> answer) override {
    QWidget* window = over ? over->window() : nullptr;
    if (!window) {
      answer(false);
      return;
    }
    // The panel lives with the window; the answer is given once, however the question ends.
    auto* panel = new CenteredPanelController(window);
    auto answered = std::make_shared<bool>(false);
    auto once = [panel, answered, answer = std::move(answer)](bool confirmed) {
      if (std::exchange(*answered, true)) return;
      panel->teardown();
      panel->deleteLater();
      answer(confirmed);
    };
    auto* card = new ConfirmationCard(request, once);
    panel->showModal(window, [once] { once(false); }, card);
    card->setFocus(Qt::OtherFocusReason);
  }
};

ConfirmationPrompter* g_prompter = nullptr;

}  // namespace

ConfirmationPrompter& ConfirmationPrompter::shared() {
  static CardPrompter standard;
  return g_prompter ? *g_prompter : standard;
}

void ConfirmationPrompter::setShared(ConfirmationPrompter* prompter) { g_prompter = prompter; }

}  // namespace Wendrift
