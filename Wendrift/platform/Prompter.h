#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

class QWidget;

namespace Wendrift {

// The application's file panels: window-modal dialogs over `parent`'s window (the active window
// when none is given), shown without blocking the event loop and never in a nested loop. Each
// answers with the chosen path, or none when the user cancels. Tests answer in advance
// (answerNext…), and the panel is then not shown. Main thread only.
struct Prompter {
  static void chooseFile(QWidget* parent, const QString& title, const QString& filters,
                         std::function<void(std::optional<QString>)> done);
  // A save panel for a new file: `filter` such as "Excel workbook (*.xlsx)", the name field
  // pre-filled with `suggestedName`; choosing an existing file asks to replace it first.
  static WendriftKit::Task<std::optional<QString>> chooseSaveFile(QWidget* parent, QString title, QString filter,
                                                                  QString suggestedName);
  // A folder panel that lets the user create folders: `message` says what the folder is for,
  // `acceptLabel` names the confirm button.
  static WendriftKit::Task<std::optional<QString>> chooseFolder(QWidget* parent, QString message, QString acceptLabel);

  // The answer the next panel of that kind gives at once: a path, or none for a cancelled panel.
  static void answerNextChooseFile(std::optional<QString> path);
  static void answerNextChooseSaveFile(std::optional<QString> path);
  static void answerNextChooseFolder(std::optional<QString> path);
  // What the last save or folder panel was asked with (its suggested name, its message), for tests.
  static QString lastRequest();
};

}  // namespace Wendrift
