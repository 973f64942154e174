#include "documents/chrome/ConfirmationPrompt.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace Wendrift {

namespace {

class MessageBoxPrompter final : public ConfirmationPrompter {
 public:
  void ask(QWidget* over, const ConfirmationRequest& request, std::function<void(bool)> answer) override {
    auto* box = new QMessageBox(QMessageBox::Warning, request.title, request.message, QMessageBox::NoButton, over);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* confirm = box->addButton(request.confirm, request.destructive ? QMessageBox::DestructiveRole
                                                                              : QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, confirm, answer = std::move(answer)] {
      answer(box->clickedButton() == confirm);
    });
    box->open();
  }
};

ConfirmationPrompter* g_prompter = nullptr;

}  // namespace

ConfirmationPrompter& ConfirmationPrompter::shared() {
  static MessageBoxPrompter standard;
  return g_prompter ? *g_prompter : standard;
}

void ConfirmationPrompter::setShared(ConfirmationPrompter* prompter) { g_prompter = prompter; }

}  // namespace Wendrift
