#pragma once
#include <libpq-fe.h>

#include <string>

#include <WendriftTest/PostgresTestServer.h>

namespace WendriftTest {

// A libpq connection of the test's own to the test server, as the role that owns the test
// database: for preparing tables and looking at the server from outside the app. A connection
// that fails is a test failure (not fatal) naming libpq's message; its statements then fail too.
class ServerSession {
 public:
  explicit ServerSession(const PostgresTestServer& server, const std::string& sslmode = "require",
                         const std::string& rootCertFile = "");
  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  PGconn* get() const { return m_conn; }
  bool connected() const;

  // Runs `sql` (one or more statements); a failure is a test failure naming the statement.
  void exec(const std::string& sql) const;
  // The first value of the first row, or "error" when the statement failed or gave no row.
  std::string scalar(const std::string& sql) const;

 private:
  PGconn* m_conn;
};

}  // namespace WendriftTest
