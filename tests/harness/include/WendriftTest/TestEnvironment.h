#pragma once
#include <chrono>
#include <filesystem>
#include <string>

namespace WendriftTest {

// Gives the test process a home of its own before any test runs: a fresh temporary folder that
// XDG_DATA_HOME, XDG_CONFIG_HOME, HOME and TMPDIR point into, and "XCTestConfigurationFilePath"
// set so that the app's services choose their test forms (in-memory secrets, no single-instance
// check). The folder is removed at exit unless WENDRIFT_KEEP_TEST_HOME is set.
// Call once, first thing in main, before any thread starts.
void prepareTestEnvironment();

// The folder prepareTestEnvironment() made. Precondition: it was called.
const std::filesystem::path& testRoot();

// A new empty folder below testRoot(), named after the running test plus a counter.
std::filesystem::path makeTempDir(const std::string& hint = "tmp");

// Adds the HTTP test server's authority to the process's default TLS configuration. Defined by
// the HTTP test server (library WendriftTestHTTP) alone: the Qt test main calls it when the
// program links that server, so the other programs never make its certificates.
[[gnu::weak]] void trustTestHTTPAuthority();

// A loopback TCP port nothing listens on (one the system just handed out and took back): a
// server that has stopped.
int closedLocalPort();

// How long a test may wait for real work (a server, an engine, a page): the limit given, four
// times over in an AddressSanitizer build, where the same work runs several times slower.
constexpr std::chrono::milliseconds patience(std::chrono::milliseconds limit) {
#if defined(__SANITIZE_ADDRESS__)
  return limit * 4;
#else
  return limit;
#endif
}

}  // namespace WendriftTest
