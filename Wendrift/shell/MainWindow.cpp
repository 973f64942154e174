#include "shell/MainWindow.h"

namespace Wendrift {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Wendrift"));
  resize(1200, 800);
}

}  // namespace Wendrift
