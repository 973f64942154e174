#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "WendriftTest/PostgresTestServer.h"

namespace {

struct ConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

std::string scalar(PGconn* conn, const char* sql) {
  PGresult* result = PQexec(conn, sql);
  std::string out = PQresultStatus(result) == PGRES_TUPLES_OK ? PQgetvalue(result, 0, 0)
                                                              : std::string("error: ") + PQerrorMessage(conn);
  PQclear(result);
  return out;
}

// The server's hba file lets each role in only through its own method (scripts/pg-test-server.sh).
struct RoleCase {
  const char* name;
  bool scram;
};

class LibpqVerifyFull : public ::testing::TestWithParam<RoleCase> {};

TEST_P(LibpqVerifyFull, ConnectsOverVerifiedTLS) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  const auto& role = GetParam();
  const auto& user = role.scram ? server.scramUser : server.md5User;
  const auto& password = role.scram ? server.scramPassword : server.md5Password;
  Conn conn(PQconnectdb(
      WendriftTest::postgresConnInfo(server, user, password, "verify-full", server.caFile).c_str()));
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  EXPECT_EQ(PQsslInUse(conn.get()), 1);
  EXPECT_EQ(scalar(conn.get(), "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "true");
  EXPECT_EQ(scalar(conn.get(), "SELECT current_user"), user);
}

INSTANTIATE_TEST_SUITE_P(Roles, LibpqVerifyFull,
                         ::testing::Values(RoleCase{"scram", true},
                                           RoleCase{"md5", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Libpq, RejectsAServerSignedByAnotherCA) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  // The system bundle holds public CAs only, never the test CA that signed the server.
  Conn conn(PQconnectdb(WendriftTest::postgresConnInfo(server, server.scramUser, server.scramPassword,
                                                       "verify-full", "/etc/ssl/certs/ca-certificates.crt")
                            .c_str()));
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_BAD);
  EXPECT_NE(std::string(PQerrorMessage(conn.get())).find("certificate verify failed"), std::string::npos)
      << PQerrorMessage(conn.get());
}

TEST(Libpq, RejectsAWrongPassword) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  Conn conn(PQconnectdb(
      WendriftTest::postgresConnInfo(server, server.md5User, "not-the-password", "require", "").c_str()));
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_BAD);
  EXPECT_NE(std::string(PQerrorMessage(conn.get())).find("password authentication failed"), std::string::npos)
      << PQerrorMessage(conn.get());
}

}  // namespace
