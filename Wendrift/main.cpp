#include <QApplication>

#include "shell/MainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Wendrift"));
  QApplication::setOrganizationDomain(QStringLiteral("wendrift.com"));
  QApplication::setQuitOnLastWindowClosed(true);
  Wendrift::MainWindow window;
  window.show();
  return QApplication::exec();
}
