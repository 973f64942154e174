#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <functional>
#include <memory>

#include <WendriftKit/Executor.h>

namespace Wendrift::MCPTest {

// Runs the manual executor and the Qt event queue together until `done` holds, within `limit`
// as a safety net against a hung test.
inline bool pumpUntil(WendriftKit::ManualExecutor& executor, const std::function<bool()>& done, int limitMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    executor.runUntilIdle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// One raw connection to the server: what it sent back, and whether the server closed it.
struct RawExchange {
  std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
  QByteArray received;
  bool closed = false;

  RawExchange(quint16 port) {
    QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [this] { received += socket->readAll(); });
    QObject::connect(socket.get(), &QTcpSocket::disconnected, socket.get(), [this] {
      if (socket->isOpen()) received += socket->readAll();
      closed = true;
    });
    socket->connectToHost(QHostAddress::LocalHost, port);
  }
  void send(const QByteArray& bytes) { socket->write(bytes); }
  QByteArray statusLine() const { return received.left(received.indexOf("\r\n")); }
  QByteArray body() const {
    const qsizetype end = received.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : received.mid(end + 4);
  }
  QByteArray header(const QByteArray& name) const {
    const qsizetype end = received.indexOf("\r\n\r\n");
    for (const QByteArray& line : received.left(end).split('\n')) {
      if (line.toLower().startsWith(name.toLower() + ": ")) return line.mid(name.size() + 2).trimmed();
    }
    return {};
  }
};

inline QByteArray post(quint16 port, const QByteArray& body, const QByteArray& token,
                       const QByteArray& extraHeaders = {}) {
  return QByteArrayLiteral("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:") + QByteArray::number(port) +
         QByteArrayLiteral("\r\nAuthorization: Bearer ") + token + QByteArrayLiteral("\r\nContent-Type: application/json\r\nContent-Length: ") +
         QByteArray::number(body.size()) + QByteArrayLiteral("\r\n") + extraHeaders + QByteArrayLiteral("\r\n") + body;
}

}  // namespace Wendrift::MCPTest
