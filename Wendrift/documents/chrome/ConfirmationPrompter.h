#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace Wendrift {

// One question with a confirming button (destructive or not) and Cancel.
struct ConfirmationRequest {
  QString title;    // verbatim
  QString message;
  QString confirm;  // the confirming button's word
  bool destructive = true;
};

// How views ask the user to confirm. The answer comes later, once: true for the confirming
// button, false for Cancel or any other way of closing the question.
class ConfirmationPrompter {
 public:
  virtual ~ConfirmationPrompter() = default;
  virtual void ask(QWidget* over, const ConfirmationRequest& request, std::function<void(bool)> answer) = 0;

  // The application's prompter: a card over the scrim of `over`'s window, as the app's other
  // confirmations are drawn. Tests put their own in.
  static ConfirmationPrompter& shared();
  static void setShared(ConfirmationPrompter* prompter);
};

}  // namespace Wendrift
