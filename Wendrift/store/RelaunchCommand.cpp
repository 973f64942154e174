#include "store/RelaunchCommand.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>

namespace Wendrift {

RelaunchCommand relaunchCommand(qint64 pid, const QString& executable) {
  return {QStringLiteral("/bin/sh"),
          {QStringLiteral("-c"), QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$2\""),
           QStringLiteral("sh"), QString::number(pid), executable}};
}

void relaunchApplication() {
  const auto command = relaunchCommand(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath());
  QProcess::startDetached(command.program, command.arguments);
  if (auto* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
  }
}

}  // namespace Wendrift
