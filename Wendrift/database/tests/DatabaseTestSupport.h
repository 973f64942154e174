#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>
#include <WendriftTest/PostgresTestServer.h>

#include "records/ConnectionConfig.h"
#include "database/ResultSink.h"

namespace Wendrift::DatabaseTest {

// What the driver needs to reach the test server: as the role that owns the test database
// (`scram`), or else as the MD5 one.
inline ConnectionConfig serverConfig(const WendriftTest::PostgresTestServer& server,
                                     SSLMode mode = SSLMode::require, bool scram = true) {
  ConnectionConfig c;
  c.host = QString::fromStdString(server.host);
  c.port = server.port;
  c.database = QString::fromStdString(server.database);
  c.user = QString::fromStdString(scram ? server.scramUser : server.md5User);
  c.password = QString::fromStdString(scram ? server.scramPassword : server.md5Password);
  c.sslMode = mode;
  return c;
}

// Runs tasks made in the test on a manual executor; remote work (connection executors, the pool)
// posts back to it.
class TaskFixture : public ::testing::Test {
 protected:
  template <class T>
  T wait(const WendriftKit::Task<T>& task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }, timeout));
    return task.result();
  }
  template <class T>
  std::exception_ptr failureOf(const WendriftKit::Task<T>& task) {
    EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }, std::chrono::seconds(60)));
    return task.isDone() ? task.error() : nullptr;
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return executor.runUntil(done, timeout);
  }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
};

// A sink that records what the run hands it; it can fail at a chosen call and run a hook after
// each append.
class RecordingSink : public ResultSink {
 public:
  std::vector<DuckColumn> columns;
  std::vector<std::size_t> batchSizes;
  std::vector<DuckRow> rows;
  bool keepRows = true;
  int begins = 0, finishes = 0, aborts = 0;
  std::int64_t rowCount = 0;
  // The text bytes the batches copied into their own buffers.
  std::size_t copiedTextBytes = 0;
  std::function<void()> afterAppend;
  bool failBegin = false;

  WendriftKit::Task<void> begin(std::vector<DuckColumn> cols) override {
    ++begins;
    if (failBegin) throw std::runtime_error("sink begin failed");
    columns = std::move(cols);
    co_return;
  }
  WendriftKit::Task<void> append(DuckBatch batch) override {
    batchSizes.push_back(batch.size());
    rowCount += std::int64_t(batch.size());
    for (const DuckBatch::Column& column : batch.columns()) copiedTextBytes += column.text.size();
    if (keepRows) {
      for (std::size_t r = 0; r < batch.size(); ++r) rows.push_back(batch.row(r));
    }
    if (afterAppend) afterAppend();
    co_return;
  }
  WendriftKit::Task<void> finish() override {
    ++finishes;
    co_return;
  }
  WendriftKit::Task<void> abort() override {
    ++aborts;
    co_return;
  }
};

template <class E>
bool holds(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string messageOf(const std::exception_ptr& error);

}  // namespace Wendrift::DatabaseTest
