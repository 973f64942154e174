#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace Wendrift {

// The application's open panel: a window-modal file dialog over `parent`'s window, shown without
// blocking the event loop; `done` gets the chosen path, or none when the user cancels. Tests
// answer it in advance (answerNextChooseFile), and the panel is then not shown. Main thread only.
struct Prompter {
  static void chooseFile(QWidget* parent, const QString& title, const QString& filters,
                         std::function<void(std::optional<QString>)> done);
  // The answer the next chooseFile gives at once: a path, or none for a cancelled panel.
  static void answerNextChooseFile(std::optional<QString> path);
};

}  // namespace Wendrift
