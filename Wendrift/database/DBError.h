#pragma once

#include <QString>

#include <WendriftKit/UserFacingError.h>

namespace Wendrift {

// A failure of the database road. Both kinds carry the whole user-facing sentence, which is also
// their description. Every failure the PostgreSQL code reports itself is of kind `connection`.
class DBError : public WendriftKit::UserFacingError {
 public:
  enum class Kind { unsupported, connection };

  static DBError unsupported(const QString& text) { return DBError(Kind::unsupported, text); }
  static DBError connection(const QString& text) { return DBError(Kind::connection, text); }
  // A failure the server reported, with its five-character SQLSTATE code.
  static DBError server(const QString& text, const QString& sqlState) {
    DBError error(Kind::connection, text);
    error.m_sqlState = sqlState;
    return error;
  }
  // The failure of a gate (DatabaseSession::OwnStatement::gate): the answer it gives.
  static DBError closedGate(const QString& text, const QString& sqlState) {
    DBError error = server(text, sqlState);
    error.m_closedGate = true;
    return error;
  }

  Kind kind() const { return m_kind; }
  const QString& text() const { return *errorDescription(); }
  // The server's SQLSTATE ("57014" for a cancelled statement); empty when the failure is not
  // the server's.
  const QString& sqlState() const { return m_sqlState; }
  bool isClosedGate() const { return m_closedGate; }

 private:
  DBError(Kind kind, const QString& text) : UserFacingError(text), m_kind(kind) {}
  Kind m_kind;
  QString m_sqlState;
  bool m_closedGate = false;
};

// A connect or a session's setup outlasted the connect time-out.
class ConnectionTimedOut : public WendriftKit::UserFacingError {
 public:
  ConnectionTimedOut()
      : UserFacingError(QStringLiteral("Connection timed out — check the host/port, or test the connection.")) {}
};

// A server's or libpq's message as the driver shows it: its first character upper-cased.
inline QString capitalizedFirst(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// libpq's text of a connection lost under TLS names only the socket's end ("SSL SYSCALL error: EOF
// detected"), where a plain connection says "server closed the connection unexpectedly": the user
// is told the server closed it, with libpq's words kept after it. Any other text stands.
inline QString lostConnectionText(const QString& text) {
  static const char* const kTLSEnds[] = {"SSL SYSCALL error: EOF detected", "SSL error: unexpected eof while reading",
                                         "SSL connection has been closed unexpectedly",
                                         "SSL SYSCALL error: Connection reset by peer"};
  const QString trimmed = text.trimmed();
  for (const char* end : kTLSEnds)
    if (trimmed.startsWith(QLatin1String(end), Qt::CaseInsensitive))
      return QStringLiteral("The server closed the connection unexpectedly (") + trimmed + QStringLiteral(").");
  return text;
}

}  // namespace Wendrift
