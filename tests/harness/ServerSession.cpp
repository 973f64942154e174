#include "WendriftTest/ServerSession.h"

#include <gtest/gtest.h>

namespace WendriftTest {

ServerSession::ServerSession(const PostgresTestServer& server, const std::string& sslmode,
                             const std::string& rootCertFile)
    : m_conn(PQconnectdb(
          postgresConnInfo(server, server.scramUser, server.scramPassword, sslmode, rootCertFile).c_str())) {
  EXPECT_EQ(PQstatus(m_conn), CONNECTION_OK) << PQerrorMessage(m_conn);
}

ServerSession::~ServerSession() {
  PQfinish(m_conn);
}

bool ServerSession::connected() const {
  return PQstatus(m_conn) == CONNECTION_OK;
}

void ServerSession::exec(const std::string& sql) const {
  PGresult* result = PQexec(m_conn, sql.c_str());
  EXPECT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK)
      << sql << ": " << PQerrorMessage(m_conn);
  PQclear(result);
}

std::string ServerSession::scalar(const std::string& sql) const {
  PGresult* result = PQexec(m_conn, sql.c_str());
  std::string out =
      PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "error";
  PQclear(result);
  return out;
}

}  // namespace WendriftTest
