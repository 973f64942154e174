#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <filesystem>
#include <future>
#include <ostream>
#include <memory>

#include <WendriftKit/BlockingRun.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>
#include <WendriftTest/TestEnvironment.h>

#include "results/AnalysisEngine.h"

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace Wendrift::ResultsTest {

// Runs `fn` on the engine's (or the reader's) executor and waits for it (the test thread is no
// executor's).
template <class Actor, class F>
auto onEngine(Actor& engine, F fn) {
  return WendriftKit::blockingRun(engine, std::move(fn));
}

inline std::shared_ptr<AnalysisEngine> openEngine(std::optional<QString> file = std::nullopt, bool restricted = false,
                                                  std::int64_t memory = 0, std::int64_t temp = 0) {
  AnalysisEngine::Options options;
  options.filePath = std::move(file);
  options.restrictExternalAccess = restricted;
  options.memoryLimitBytes = memory;
  options.tempLimitBytes = temp;
  return AnalysisEngine::open(options);
}

// Runs the manual executor until the task has ended, then gives its result.
template <class T>
T wait(WendriftKit::ManualExecutor& executor, WendriftKit::Task<T> task) {
  EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }));
  return task.result();
}

inline QString tempFolder(const char* name) {
  return QString::fromStdString(WendriftTest::makeTempDir(name).string());
}

inline QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

inline bool fileExists(const QString& path) { return std::filesystem::exists(path.toStdString()); }

// A fixture whose test thread runs a manual executor standing in for the main thread.
class OnManualMain : public ::testing::Test {
 protected:
  template <class T>
  T await(WendriftKit::Task<T> task) {
    return wait(main, std::move(task));
  }
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
};

}  // namespace Wendrift::ResultsTest
