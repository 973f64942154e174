#include "WendriftTest/TestEnvironment.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace WendriftTest {
namespace {

std::filesystem::path& root() {
  static std::filesystem::path path;
  return path;
}

void removeRootAtExit() {
  if (!root().empty() && std::getenv("WENDRIFT_KEEP_TEST_HOME") == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(root(), ignored);
  }
}

}  // namespace

void prepareTestEnvironment() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/wendrift-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create the test folder from " + pattern);
  }
  root() = std::filesystem::path(pattern);
  for (const char* sub : {"data", "config", "home", "tmp"}) {
    std::filesystem::create_directories(root() / sub);
  }
  setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
  setenv("HOME", (root() / "home").c_str(), 1);
  setenv("TMPDIR", (root() / "tmp").c_str(), 1);
  setenv("XCTestConfigurationFilePath", (root() / "test-run").c_str(), 1);
  std::atexit(removeRootAtExit);
}

const std::filesystem::path& testRoot() {
  return root();
}

std::filesystem::path makeTempDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  std::string name = hint;
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name = std::string(info->test_suite_name()) + "." + info->name() + "-" + hint;
  }
  for (char& c : name) {
    if (c == '/' || c == ' ') c = '_';
  }
  auto dir = root() / "tmp" / (name + "-" + std::to_string(counter.fetch_add(1)));
  std::filesystem::create_directories(dir);
  return dir;
}

int closedLocalPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace WendriftTest
