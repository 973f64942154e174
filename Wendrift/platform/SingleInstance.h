#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace Wendrift {

// One running instance per data folder. The lock file "wendrift.lock" in the data folder decides
// who owns the store: only its holder opens the store. The lock is the system's lock on the open
// file, which ends with its process, so a file left by a dead process is simply taken over. The holder then listens on a user-only local socket (in $XDG_RUNTIME_DIR, else the data
// folder) named after the data folder, so each store has its own; a later start hands its
// arguments over that socket, waits for the reply and ends.
//
// What the socket takes is outside input: only a peer of our own uid is heard, at most 64 KiB are
// read from it, and only "wendrift:" URLs are passed on.
//
// Threads: main thread only.
class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    primary,    // this process holds the lock and listens; start-up goes on
    handedOff,  // another instance took the arguments; this process ends with status 0
    failed,     // neither: the lock is held but its holder did not answer
  };

  static constexpr qint64 kMaxMessageBytes = 64 * 1024;

  explicit SingleInstance(QString dataFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The socket's path for a data folder: "com.wendrift.app-" and a hash of the folder's path.
  static QString serverPath(const QString& dataFolder);
  // The arguments that are "wendrift:" URLs, in their order.
  static QStringList wendriftURLs(const QStringList& arguments);

  // Takes the lock and listens, or hands `arguments` to the holder. `handOffTimeoutMs` bounds the
  // wait for the holder (it may be between taking the lock and listening).
  Outcome acquire(const QStringList& arguments, int handOffTimeoutMs = 5000);

  // The same in its two halves, so that a start can take the lock before the application object
  // exists. `lock` takes the lock (a dead holder's included) and needs no application object;
  // true when this process holds it now. Then the holder calls `listen`, and a start refused the
  // lock calls `handOff` (both with the application object made).
  bool lock();
  void listen();
  Outcome handOff(const QStringList& arguments, int timeoutMs = 5000);

  // Called with the "wendrift:" URLs of every hand-off that was heard (possibly none).
  std::function<void(const QStringList& urls)> onHandOff;

  // The uid whose peers are heard; our own unless a test says otherwise.
  unsigned allowedUID;
  // The reason of the last failure, for the start-up message.
  QString errorString() const { return m_error; }
  bool isListening() const;

 private:
  void accept();
  void readFrom(QLocalSocket* socket);
  bool sendArguments(const QStringList& arguments, int timeoutMs);

  QString m_dataFolder;
  // The open lock file while this process holds it; -1 otherwise.
  int m_lockFD = -1;
  QLocalServer* m_server = nullptr;
  QString m_error;
};

}  // namespace Wendrift
