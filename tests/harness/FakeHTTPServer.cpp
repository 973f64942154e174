#include "WendriftTest/FakeHTTPServer.h"

#include "WendriftTest/TestEnvironment.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

#include <sys/socket.h>

#include <stdexcept>

namespace WendriftTest {

struct FakeHTTPServer::Connection {
  QPointer<QTcpSocket> socket;
  QByteArray buffer;
  bool answered = false;
  bool complete = false;
  Response response;
  int heldAt = -1;
  bool headHeld = false;
  // A 101 was sent: the connection no longer speaks HTTP.
  bool switched = false;
};

QByteArray FakeHTTPServer::Request::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

namespace {

struct TestAuthority {
  QSslCertificate authority;
  QSslCertificate certificate;
  QSslKey key;
  // The same names under an authority nobody trusts.
  QSslCertificate otherCertificate;
  QSslKey otherKey;
};

QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return file.readAll();
}

// Made once per process by openssl, as the PostgreSQL test server's are; the authority's key is
// never kept.
const TestAuthority& testAuthority() {
  static const TestAuthority made = [] {
    QTemporaryDir dir;
    const QString script = QStringLiteral(
        "set -e; cd '%1';"
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Wendrift HTTP Test CA' "
        "-keyout ca.key -out ca.crt;"
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout server.key -out server.csr;"
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf;"
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext.cnf -out server.crt;"
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Wendrift HTTP Test CA' "
        "-keyout other-ca.key -out other-ca.crt;"
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout other.key -out other.csr;"
        "openssl x509 -req -in other.csr -CA other-ca.crt -CAkey other-ca.key -CAcreateserial -days 2 "
        "-extfile ext.cnf -out other.crt")
                               .arg(dir.path());
    QProcess openssl;
    openssl.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
      throw std::runtime_error("openssl could not make the test certificates: " +
                               openssl.readAllStandardError().toStdString());
    TestAuthority authority;
    authority.authority = QSslCertificate(readAll(dir.filePath("ca.crt")));
    authority.certificate = QSslCertificate(readAll(dir.filePath("server.crt")));
    authority.key = QSslKey(readAll(dir.filePath("server.key")), QSsl::Rsa);
    authority.otherCertificate = QSslCertificate(readAll(dir.filePath("other.crt")));
    authority.otherKey = QSslKey(readAll(dir.filePath("other.key")), QSsl::Rsa);
    return authority;
  }();
  return made;
}

}  // namespace

void trustTestHTTPAuthority() { FakeHTTPServer::trustTestAuthority(); }

void FakeHTTPServer::trustTestAuthority() {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  const QSslCertificate& authority = testAuthority().authority;
  if (configuration.caCertificates().contains(authority)) return;
  configuration.addCaCertificate(authority);
  QSslConfiguration::setDefaultConfiguration(configuration);
}

FakeHTTPServer::FakeHTTPServer(Mode mode) : m_mode(mode) {
  if (mode != Mode::plain) {
    const bool trusted = mode == Mode::tls;
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(trusted ? testAuthority().certificate : testAuthority().otherCertificate);
    configuration.setPrivateKey(trusted ? testAuthority().key : testAuthority().otherKey);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificate
    server->setSslConfiguration(configuration);
    m_server = std::move(server);
  } else {
    m_server = std::make_unique<QTcpServer>();
  }
  m_server->listen(QHostAddress::LocalHost);
  QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] { accept(); });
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
  const QString scheme = m_mode == Mode::plain ? QStringLiteral("http") : QStringLiteral("https");
  return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_server->serverPort()).arg(path));
}

int FakeHTTPServer::openConnections() const {
  int open = 0;
  for (const auto& connection : m_connections) {
    if (connection->answered && connection->socket && connection->socket->state() == QAbstractSocket::ConnectedState)
      ++open;
  }
  return open;
}

void FakeHTTPServer::accept() {
  while (QTcpSocket* socket = m_server->nextPendingConnection()) {
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    m_connections.append(connection);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { readRequest(connection); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, connection] {
      if (connection->answered && !connection->complete) ++m_abandoned;
      if (connection->socket) connection->socket->deleteLater();
    });
    // A TLS connection is handed over after its handshake, when the request may already be in.
    if (socket->bytesAvailable() > 0) readRequest(connection);
  }
}

void FakeHTTPServer::readRequest(const std::shared_ptr<Connection>& connection) {
  connection->buffer += connection->socket->readAll();
  if (connection->switched) {
    // A frame of the protocol switched to (a short text frame of a socket protocol).
    if (!connection->buffer.isEmpty()) connection->socket->write(QByteArray("\x81\x02hi", 4));
    connection->buffer.clear();
    return;
  }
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
  connection->buffer.remove(0, headEnd + 4 + length);
  m_requests.append(request);
  connection->answered = true;
  if (m_responses.empty()) {
    connection->response = m_responder ? m_responder(request) : status(500, "no scripted response");
  } else {
    connection->response = std::move(m_responses.front());
    m_responses.pop_front();
  }
  if (connection->response.hangUp) {
    connection->complete = true;
    endConnection(connection, connection->response.reset);
    return;
  }
  if (connection->response.holdHead) {
    connection->headHeld = true;
    return;
  }
  writeHead(connection);
  writeFrom(connection, 0);
}

void FakeHTTPServer::writeHead(const std::shared_ptr<Connection>& connection) {
  const Response& response = connection->response;
  qsizetype total = 0;
  for (const QByteArray& chunk : response.chunks) total += chunk.size();
  if (response.drop) total += 1000;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  // An interim or switching head has no body to frame.
  if (response.status >= 200 && !response.untilClose) head += "Content-Length: " + QByteArray::number(total) + "\r\n";
  if (!response.keepAlive && response.status >= 200) head += "Connection: close\r\n";
  head += "\r\n";
  connection->socket->write(head);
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
  connection->heldAt = -3;  // all written
  if (!connection->socket) return;
  connection->complete = !response.drop;
  if (response.status == 101) {
    connection->switched = true;
    return;
  }
  if (response.keepAlive && !response.drop && !response.reset) {
    // Ready for the next request on this connection, which may already be in.
    connection->answered = false;
    connection->complete = false;
    connection->heldAt = -1;
    if (!connection->buffer.isEmpty() || connection->socket->bytesAvailable() > 0) readRequest(connection);
    return;
  }
  if (response.drop || response.reset) {
    endConnection(connection, response.reset);
  } else {
    connection->socket->disconnectFromHost();
  }
}

void FakeHTTPServer::endConnection(const std::shared_ptr<Connection>& connection, bool reset) {
  if (!connection->socket) return;
  if (reset) {
    // Closing with a zero linger time sends a reset, not a close.
    connection->socket->flush();
    const linger immediate{1, 0};
    ::setsockopt(int(connection->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    connection->socket->abort();
  } else if (connection->response.hangUp) {
    connection->socket->disconnectFromHost();
  } else {
    connection->socket->abort();
  }
}

void FakeHTTPServer::release() {
  const QList<std::shared_ptr<Connection>> held = m_connections;
  for (const auto& connection : held) {
    if (!connection->socket) continue;
    if (connection->headHeld) {
      connection->headHeld = false;
      writeHead(connection);
      writeFrom(connection, 0);
    } else if (connection->heldAt >= 0) {
      writeFrom(connection, connection->heldAt);
    }
  }
}

}  // namespace WendriftTest
