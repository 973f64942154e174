#include "WendriftTest/FakeHTTPServer.h"

#include <QHostAddress>

namespace WendriftTest {

struct FakeHTTPServer::Connection {
  QPointer<QTcpSocket> socket;
  QByteArray buffer;
  bool answered = false;
  bool complete = false;
  Response response;
  int heldAt = -1;
};

QByteArray FakeHTTPServer::Request::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

FakeHTTPServer::FakeHTTPServer() {
  m_server.listen(QHostAddress::LocalHost);
  QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
}

FakeHTTPServer::~FakeHTTPServer() {
  for (const auto& connection : m_connections) {
    if (connection->socket) connection->socket->abort();
  }
}

FakeHTTPServer::Response FakeHTTPServer::events(const QList<QByteArray>& payloads, int status) {
  Response response;
  response.status = status;
  response.headers = {{"Content-Type", "text/event-stream"}};
  for (const QByteArray& payload : payloads) response.chunks.append("data: " + payload + "\n\n");
  return response;
}

FakeHTTPServer::Response FakeHTTPServer::status(int code, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers) {
  Response response;
  response.status = code;
  response.reason = "Status";
  response.headers = std::move(headers);
  response.chunks = {std::move(body)};
  return response;
}

QUrl FakeHTTPServer::url(const QString& path) const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

int FakeHTTPServer::openConnections() const {
  int open = 0;
  for (const auto& connection : m_connections) {
    if (connection->socket && connection->socket->state() == QAbstractSocket::ConnectedState) ++open;
  }
  return open;
}

void FakeHTTPServer::accept() {
  while (QTcpSocket* socket = m_server.nextPendingConnection()) {
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    m_connections.append(connection);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { readRequest(connection); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, connection] {
      if (connection->answered && !connection->complete) ++m_abandoned;
      if (connection->socket) connection->socket->deleteLater();
    });
  }
}

void FakeHTTPServer::readRequest(const std::shared_ptr<Connection>& connection) {
  connection->buffer += connection->socket->readAll();
  if (connection->answered) return;
  const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return;
  Request request;
  const QList<QByteArray> lines = connection->buffer.left(headEnd).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.path = first.value(1);
  qsizetype length = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    QByteArray name = lines[i].left(colon).trimmed();
    QByteArray value = lines[i].mid(colon + 1).trimmed();
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
    request.headers.append({name, value});
  }
  if (connection->buffer.size() < headEnd + 4 + length) return;
  request.body = connection->buffer.mid(headEnd + 4, length);
  m_requests.append(request);
  connection->answered = true;
  if (m_responses.empty()) {
    connection->response = status(500, "no scripted response");
  } else {
    connection->response = std::move(m_responses.front());
    m_responses.pop_front();
  }
  const Response& response = connection->response;
  qsizetype total = 0;
  for (const QByteArray& chunk : response.chunks) total += chunk.size();
  if (response.drop) total += 1000;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + QByteArray::number(total) + "\r\nConnection: close\r\n\r\n";
  connection->socket->write(head);
  writeFrom(connection, 0);
}

void FakeHTTPServer::writeFrom(const std::shared_ptr<Connection>& connection, int index) {
  const Response& response = connection->response;
  for (int i = index; i < response.chunks.size(); ++i) {
    if (i == response.holdBefore && connection->heldAt != i) {
      connection->heldAt = i;
      return;
    }
    if (!connection->socket) return;
    connection->socket->write(response.chunks[i]);
    connection->socket->flush();
  }
  connection->heldAt = -2;
  if (!connection->socket) return;
  connection->complete = !response.drop;
  if (response.drop) {
    connection->socket->abort();
  } else {
    connection->socket->disconnectFromHost();
  }
}

void FakeHTTPServer::release() {
  const QList<std::shared_ptr<Connection>> held = m_connections;
  for (const auto& connection : held) {
    if (connection->heldAt >= 0) writeFrom(connection, connection->heldAt);
  }
}

}  // namespace WendriftTest
