#pragma once
#include <QString>
#include <QStringList>

namespace Wendrift {

// How the application starts itself again after a store recovery: a shell that waits until the
// running process (`pid`) has exited, then executes `executable`. Both reach the shell as
// positional arguments ($1, $2), never inside the command text.
struct RelaunchCommand {
  QString program;
  QStringList arguments;
};
RelaunchCommand relaunchCommand(qint64 pid, const QString& executable);

// Starts the relaunch command for this process and executable (a failure to start is ignored),
// then asks the application to quit through its ordinary path. Main thread.
void relaunchApplication();

}  // namespace Wendrift
