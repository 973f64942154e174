#include "platform/Prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <deque>
#include <memory>

#include <WendriftKit/Continuation.h>

namespace Wendrift {

namespace {

enum class PanelKind { open, save, folder };

std::deque<std::optional<QString>>& preparedAnswers(PanelKind kind) {
  static std::deque<std::optional<QString>> answers[3];
  return answers[int(kind)];
}

QString& lastRequestText() {
  static QString text;
  return text;
}

// Takes a prepared answer of that kind, if a test left one.
std::optional<std::optional<QString>> takePrepared(PanelKind kind) {
  auto& answers = preparedAnswers(kind);
  if (answers.empty()) return std::nullopt;
  std::optional<QString> answer = answers.front();
  answers.pop_front();
  return answer;
}

// Opens the dialog window-modally and hands its one answer to `done`.
void openDialog(QFileDialog* dialog, std::function<void(std::optional<QString>)> done) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
    if (*answered) return;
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

QWidget* panelParent(QWidget* parent) {
  if (parent) return parent->window();
  return QApplication::activeWindow();
}

// Waits for the dialog's answer; cancelling the awaiting task closes the dialog.
WendriftKit::Task<std::optional<QString>> awaitDialog(QPointer<QFileDialog> dialog) {
  WendriftKit::Continuation<std::optional<QString>> answer;
  openDialog(dialog, [answer](std::optional<QString> path) { answer.resume(std::move(path)); });
  try {
    co_return co_await std::move(answer);
  } catch (...) {
    if (dialog) dialog->reject();
    throw;
  }
}

}  // namespace

void Prompter::answerNextChooseFile(std::optional<QString> path) {
  preparedAnswers(PanelKind::open).push_back(std::move(path));
}
void Prompter::answerNextChooseSaveFile(std::optional<QString> path) {
  preparedAnswers(PanelKind::save).push_back(std::move(path));
}
void Prompter::answerNextChooseFolder(std::optional<QString> path) {
  preparedAnswers(PanelKind::folder).push_back(std::move(path));
}
QString Prompter::lastRequest() { return lastRequestText(); }

void Prompter::chooseFile(QWidget* parent, const QString& title, const QString& filters,
                          std::function<void(std::optional<QString>)> done) {
  if (auto answer = takePrepared(PanelKind::open)) {
    done(std::move(*answer));
    return;
  }
  auto* dialog = new QFileDialog(panelParent(parent), title, QString(), filters);
  dialog->setFileMode(QFileDialog::ExistingFile);
  openDialog(dialog, std::move(done));
}

WendriftKit::Task<std::optional<QString>> Prompter::chooseSaveFile(QWidget* parent, QString title, QString filter,
                                                                   QString suggestedName) {
  lastRequestText() = suggestedName;
  if (auto answer = takePrepared(PanelKind::save)) co_return std::move(*answer);
  auto* dialog = new QFileDialog(panelParent(parent), title, QString(), filter);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  const QString suffix = QFileInfo(suggestedName).suffix();
  if (!suffix.isEmpty()) dialog->setDefaultSuffix(suffix);
  dialog->selectFile(suggestedName);
  co_return co_await awaitDialog(dialog);
}

WendriftKit::Task<std::optional<QString>> Prompter::chooseFolder(QWidget* parent, QString message,
                                                                 QString acceptLabel) {
  lastRequestText() = message;
  if (auto answer = takePrepared(PanelKind::folder)) co_return std::move(*answer);
  auto* dialog = new QFileDialog(panelParent(parent), message);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setLabelText(QFileDialog::Accept, acceptLabel);
  co_return co_await awaitDialog(dialog);
}

}  // namespace Wendrift
