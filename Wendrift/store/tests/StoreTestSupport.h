#pragma once
#include <QString>

#include <SQLiteCpp/Database.h>

#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "WendriftTest/TestEnvironment.h"

namespace Wendrift::StoreTest {

inline QString freshPath(const std::string& hint = "store") {
  return QString::fromStdString((WendriftTest::makeTempDir(hint) / "wendrift.sqlite").string());
}

inline std::string fileBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the manual main executor until the task has ended, then gives its result.
template <class T>
T finish(WendriftKit::ManualExecutor& main, const WendriftKit::Task<T>& task) {
  main.runUntil([&] { return task.isDone(); });
  return task.result();
}

// A test's own connection to a store file, for setting up and inspecting it. It waits for
// the store's own writes as the store waits for others.
inline SQLite::Database openDirect(const QString& path) {
  SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.setBusyTimeout(5000);
  return db;
}

}  // namespace Wendrift::StoreTest
