#pragma once
#include <string>

namespace WendriftTest {

// Where the throwaway server of scripts/pg-test-server.sh listens, read from the
// WENDRIFT_TEST_PG_* variables it prints.
struct PostgresTestServer {
  std::string host;           // WENDRIFT_TEST_PG_HOST, a loopback address
  int port = 0;               // WENDRIFT_TEST_PG_PORT
  std::string database;       // WENDRIFT_TEST_PG_DATABASE
  std::string scramUser;      // WENDRIFT_TEST_PG_SCRAM_USER (owns the test database)
  std::string scramPassword;  // WENDRIFT_TEST_PG_SCRAM_PASSWORD
  std::string md5User;        // WENDRIFT_TEST_PG_MD5_USER
  std::string md5Password;    // WENDRIFT_TEST_PG_MD5_PASSWORD
  std::string caFile;         // WENDRIFT_TEST_PG_CA_FILE, the test CA that signed the server
};

// Reads the server's variables into `server`. A test that needs PostgreSQL must fail, never
// skip, without them: when any is missing this records a fatal failure that names the missing
// variables and how to start the server. Use it through WENDRIFT_REQUIRE_POSTGRES, which stops
// the test at that failure.
void loadPostgresTestServer(PostgresTestServer& server);

// A libpq connection string for one of the roles, with the given sslmode and root certificate.
std::string postgresConnInfo(const PostgresTestServer& server, const std::string& user,
                             const std::string& password, const std::string& sslmode,
                             const std::string& rootCertFile);

}  // namespace WendriftTest

// Declares `var` holding the server's details, or fails the current test (never skips).
#define WENDRIFT_REQUIRE_POSTGRES(var)                                   \
  ::WendriftTest::PostgresTestServer var;                                \
  ASSERT_NO_FATAL_FAILURE(::WendriftTest::loadPostgresTestServer(var))
