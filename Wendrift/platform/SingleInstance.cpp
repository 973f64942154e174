#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QUrl>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Wendrift {

namespace {

constexpr auto kLockName = "wendrift.lock";
const QByteArray kReply = QByteArrayLiteral("ok\n");

// The uid of the process at the other end of a connected local socket; none when unknown.
std::optional<unsigned> peerUID(QLocalSocket& socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  return unsigned(credentials.uid);
}

}  // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject* parent)
    : QObject(parent), allowedUID(unsigned(::getuid())), m_dataFolder(std::move(dataFolder)) {}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();
  if (m_lockFD >= 0) {
    // Removed while still held: a start that opens the file from now on makes a new one, and one
    // that opened this one before finds it gone once it holds it (see `lock`).
    ::unlink(QFile::encodeName(QDir(m_dataFolder).filePath(QString::fromLatin1(kLockName))).constData());
    ::close(m_lockFD);
  }
}

QString SingleInstance::serverPath(const QString& dataFolder) {
  const QString canonical = QFileInfo(dataFolder).absoluteFilePath();
  const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !QFileInfo(base).isDir()) base = dataFolder;
  const QString name = QStringLiteral("com.wendrift.app-") + QString::fromLatin1(hash);
  QString path = QDir(base).filePath(name);
  // A local socket's path must fit the system's short limit (108 bytes with its end).
  if (QFile::encodeName(path).size() >= 100) path = QDir(QDir::tempPath()).filePath(name);
  return path;
}

QStringList SingleInstance::wendriftURLs(const QStringList& arguments) {
  QStringList urls;
  for (const auto& argument : arguments) {
    const QUrl url(argument, QUrl::StrictMode);
    if (url.isValid() && url.scheme().compare(QStringLiteral("wendrift"), Qt::CaseInsensitive) == 0) urls.append(argument);
  }
  return urls;
}

bool SingleInstance::isListening() const { return m_server && m_server->isListening(); }

SingleInstance::Outcome SingleInstance::acquire(const QStringList& arguments, int handOffTimeoutMs) {
  if (!lock()) return handOff(arguments, handOffTimeoutMs);
  listen();
  return Outcome::primary;
}

bool SingleInstance::lock() {
  if (m_lockFD >= 0) return true;
  QDir().mkpath(m_dataFolder);
  const QByteArray path = QFile::encodeName(QDir(m_dataFolder).filePath(QString::fromLatin1(kLockName)));
  // The lock lives in the kernel, not in the file's content, so nothing is written to the disk
  // and waited for before the start can go on (a synced write took 5-20 ms on a busy disk).
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      m_error = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) m_error = QString::fromLocal8Bit(std::strerror(errno));
      ::close(fd);
      return false;
    }
    // A holder that quit between our open and our lock removed the file we hold: the lock that
    // counts is the one on the file now at the path.
    struct stat held {}, current {};
    if (::fstat(fd, &held) == 0 && ::stat(path.constData(), &current) == 0 && held.st_dev == current.st_dev &&
        held.st_ino == current.st_ino) {
      // Who holds it, for a person looking at the folder; the lock holds without it.
      const QByteArray holder = QByteArray::number(qint64(::getpid())) + "\n";
      if (::ftruncate(fd, 0) != 0 || ::write(fd, holder.constData(), size_t(holder.size())) < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
      }
      m_lockFD = fd;
      return true;
    }
    ::close(fd);
  }
  m_error = QStringLiteral("The lock file kept changing.");
  return false;
}

void SingleInstance::listen() {
  const QString path = serverPath(m_dataFolder);
  // Under the lock no live instance listens on this path, so a socket file there is stale.
  QLocalServer::removeServer(path);
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
  if (!m_server->listen(path)) {
    // The store is ours all the same; later starts will find the lock and give up.
    m_error = m_server->errorString();
    qWarning("wendrift: cannot listen for other starts: %s", qPrintable(m_error));
  }
}

SingleInstance::Outcome SingleInstance::handOff(const QStringList& arguments, int timeoutMs) {
  return sendArguments(arguments, timeoutMs) ? Outcome::handedOff : Outcome::failed;
}

bool SingleInstance::sendArguments(const QStringList& arguments, int timeoutMs) {
  QJsonArray array;
  for (const auto& argument : arguments) array.append(argument);
  const QByteArray payload = QJsonDocument(array).toJson(QJsonDocument::Compact);
  if (payload.size() + 4 > kMaxMessageBytes) {
    m_error = QStringLiteral("The arguments are too long to hand over.");
    return false;
  }
  QByteArray message(4, '\0');
  qToBigEndian(quint32(payload.size()), message.data());
  message += payload;

  const QString path = serverPath(m_dataFolder);
  QDeadlineTimer deadline(timeoutMs);
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
      socket.write(message);
      QByteArray reply;
      while (reply.size() < kReply.size() && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
        reply += socket.readAll();
      }
      if (reply.startsWith(kReply)) return true;
      m_error = QStringLiteral("The running instance did not answer.");
      return false;
    }
    m_error = socket.errorString();
    if (deadline.hasExpired()) return false;
    // The holder may not listen yet: it takes the lock first.
    QThread::msleep(50);
  }
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto uid = peerUID(*socket);
    if (!uid || *uid != allowedUID) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    if (socket->bytesAvailable() > 0) readFrom(socket);
  }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
  QByteArray buffer = socket->property("wendriftBuffer").toByteArray();
  buffer += socket->read(kMaxMessageBytes + 1 - buffer.size());
  auto refuse = [socket] {
    socket->abort();
    socket->deleteLater();
  };
  if (buffer.size() > kMaxMessageBytes) return refuse();
  if (buffer.size() < 4) {
    socket->setProperty("wendriftBuffer", buffer);
    return;
  }
  const quint32 length = qFromBigEndian<quint32>(buffer.constData());
  if (length > quint32(kMaxMessageBytes - 4)) return refuse();
  if (buffer.size() < qsizetype(length) + 4) {
    socket->setProperty("wendriftBuffer", buffer);
    return;
  }
  socket->setProperty("wendriftBuffer", QVariant());
  QJsonParseError error{};
  const auto document = QJsonDocument::fromJson(buffer.mid(4, length), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return refuse();
  QStringList arguments;
  for (const auto& value : document.array()) {
    if (value.isString()) arguments.append(value.toString());
  }
  socket->write(kReply);
  socket->flush();
  socket->disconnectFromServer();
  if (onHandOff) onHandOff(wendriftURLs(arguments));
}

}  // namespace Wendrift
