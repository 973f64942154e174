#pragma once
#include <QMainWindow>

namespace Wendrift {

// The application's main window. Main thread only.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace Wendrift
