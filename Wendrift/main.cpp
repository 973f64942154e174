#include <QApplication>

#include "shell/MainWindow.h"
#include "ui/OverlayScrollStyle.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Wendrift"));
  QApplication::setOrganizationDomain(QStringLiteral("wendrift.com"));
  QApplication::setQuitOnLastWindowClosed(true);
  Wendrift::installOverlayScrollers();
  Wendrift::MainWindow window;
  window.show();
  return QApplication::exec();
}
