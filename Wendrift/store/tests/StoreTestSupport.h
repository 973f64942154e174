#pragma once
#include <QString>

#include <QStringList>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "WendriftTest/TestEnvironment.h"
#include "store/Store.h"

namespace Wendrift::StoreTest {

inline QString freshPath(const std::string& hint = "store") {
  return QString::fromStdString((WendriftTest::makeTempDir(hint) / "wendrift.sqlite").string());
}

inline std::string fileBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first column of every row `sql` gives, joined by "|".
inline QString firstColumns(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement query(db, sql);
  QStringList rows;
  while (query.executeStep()) rows.append(QString::fromStdString(query.getColumn(0).getString()));
  return rows.join(QLatin1Char('|'));
}

// Every row `sql` gives, its columns joined by "," and the rows by "|".
inline QString allColumns(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement query(db, sql);
  QStringList rows;
  while (query.executeStep()) {
    QStringList columns;
    for (int i = 0; i < query.getColumnCount(); ++i) columns.append(QString::fromStdString(query.getColumn(i).getString()));
    rows.append(columns.join(QLatin1Char(',')));
  }
  return rows.join(QLatin1Char('|'));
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

// Profile "p" whose notebook tab "t" is the active tab of the active profile; the tab's document
// is the caller's to write.
inline void writeProfileWithNotebook(SQLite::Database& db) {
  Profile profile;
  profile.id = QStringLiteral("p");
  profile.name = QStringLiteral("P");
  Store::writeProfiles(db, {profile}, {{QStringLiteral("p"), QStringLiteral("t")}});
  SessionTab tab;
  tab.id = QStringLiteral("t");
  tab.kind = TabKind::notebook;
  tab.title = QStringLiteral("T");
  Store::writeTabs(db, QStringLiteral("p"), {tab}, {});
  Store::writeMeta(db, QStringLiteral("activeProfileID"), QStringLiteral("p"));
}

}  // namespace Wendrift::StoreTest
