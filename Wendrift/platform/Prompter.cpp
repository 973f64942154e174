#include "platform/Prompter.h"

#include <QFileDialog>
#include <QPointer>

#include <deque>

namespace Wendrift {

namespace {
std::deque<std::optional<QString>>& preparedAnswers() {
  static std::deque<std::optional<QString>> answers;
  return answers;
}
}  // namespace

void Prompter::answerNextChooseFile(std::optional<QString> path) { preparedAnswers().push_back(std::move(path)); }

void Prompter::chooseFile(QWidget* parent, const QString& title, const QString& filters,
                          std::function<void(std::optional<QString>)> done) {
  if (!preparedAnswers().empty()) {
    std::optional<QString> answer = preparedAnswers().front();
    preparedAnswers().pop_front();
    done(std::move(answer));
    return;
  }
  auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title, QString(), filters);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setWindowModality(Qt::WindowModal);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
    *answered = true;
    done(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
  });
  QObject::connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
    if (*answered) return;
    *answered = true;
    done(std::nullopt);
  });
  dialog->open();
}

}  // namespace Wendrift
