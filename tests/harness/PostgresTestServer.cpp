#include "WendriftTest/PostgresTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace WendriftTest {

void loadPostgresTestServer(PostgresTestServer& server) {
  std::vector<std::string> missing;
  auto read = [&](const char* name) -> std::string {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
      missing.emplace_back(name);
      return {};
    }
    return value;
  };
  server.host = read("WENDRIFT_TEST_PG_HOST");
  std::string port = read("WENDRIFT_TEST_PG_PORT");
  server.database = read("WENDRIFT_TEST_PG_DATABASE");
  server.scramUser = read("WENDRIFT_TEST_PG_SCRAM_USER");
  server.scramPassword = read("WENDRIFT_TEST_PG_SCRAM_PASSWORD");
  server.md5User = read("WENDRIFT_TEST_PG_MD5_USER");
  server.md5Password = read("WENDRIFT_TEST_PG_MD5_PASSWORD");
  server.caFile = read("WENDRIFT_TEST_PG_CA_FILE");
  if (!missing.empty()) {
    std::string list;
    for (const auto& name : missing) list += (list.empty() ? "" : ", ") + name;
    FAIL() << "This test needs the test PostgreSQL server, but " << list
                  << (missing.size() == 1 ? " is" : " are")
                  << " not set. Run the tests through scripts/test.sh, or start a server with "
                     "`scripts/pg-test-server.sh <command>` and run the test as that command.";
  }
  server.port = std::atoi(port.c_str());
}

std::string postgresConnInfo(const PostgresTestServer& server, const std::string& user,
                             const std::string& password, const std::string& sslmode,
                             const std::string& rootCertFile) {
  // libpq quoting: single quotes around the value, backslash before ' and \.
  auto quote = [](const std::string& value) {
    std::string out = "'";
    for (char c : value) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  };
  std::string info = "host=" + quote(server.host) + " port=" + std::to_string(server.port) +
                     " dbname=" + quote(server.database) + " user=" + quote(user) +
                     " password=" + quote(password) + " sslmode=" + quote(sslmode) +
                     " connect_timeout=10";
  if (!rootCertFile.empty()) info += " sslrootcert=" + quote(rootCertFile);
  return info;
}

}  // namespace WendriftTest
