#include "store/StoreSchema.h"

#include <SQLiteCpp/Database.h>

namespace Wendrift::StoreSchema {

const std::vector<std::string>& baselineStatements() {
  static const std::vector<std::string> statements = {
      R"(CREATE TABLE "meta" ("key" TEXT PRIMARY KEY, "value" TEXT NOT NULL))",
      R"(CREATE TABLE "activity" ("id" TEXT PRIMARY KEY, "tabID" TEXT, "title" TEXT NOT NULL,)"
      R"( "sql" TEXT NOT NULL, "connection" TEXT NOT NULL, "status" TEXT NOT NULL,)"
      R"( "startedAt" DATETIME NOT NULL, "finishedAt" DATETIME, "seen" BOOLEAN NOT NULL,)"
      R"( "position" INTEGER NOT NULL, "sessionID" TEXT, "cellIndex" INTEGER, "origin" TEXT,)"
      R"( "rowCount" INTEGER, "errorMessage" TEXT))",
      R"(CREATE TABLE "schemaMeta" ("connectionName" TEXT PRIMARY KEY, "refreshedAt" DATETIME NOT NULL))",
      R"(CREATE TABLE "schemaColumn" ("id" INTEGER PRIMARY KEY AUTOINCREMENT,)"
      R"( "connectionName" TEXT NOT NULL, "tableName" TEXT NOT NULL, "name" TEXT NOT NULL,)"
      R"( "type" TEXT NOT NULL, "isPrimaryKey" BOOLEAN NOT NULL, "isForeignKey" BOOLEAN NOT NULL,)"
      R"( "nullable" BOOLEAN NOT NULL, "position" INTEGER NOT NULL, "defaultValue" TEXT, "comment" TEXT))",
      R"(CREATE INDEX "schemaColumn_on_connectionName" ON "schemaColumn"("connectionName"))",
      R"(CREATE TABLE "schemaIndex" ("id" INTEGER PRIMARY KEY AUTOINCREMENT,)"
      R"( "connectionName" TEXT NOT NULL, "tableName" TEXT NOT NULL, "name" TEXT NOT NULL,)"
      R"( "columns" TEXT NOT NULL, "unique" BOOLEAN NOT NULL, "primary" BOOLEAN NOT NULL,)"
      R"( "position" INTEGER NOT NULL))",
      R"(CREATE INDEX "schemaIndex_on_connectionName" ON "schemaIndex"("connectionName"))",
      R"(CREATE TABLE "schemaTable" ("id" INTEGER PRIMARY KEY AUTOINCREMENT,)"
      R"( "connectionName" TEXT NOT NULL, "tableName" TEXT NOT NULL, "rowCount" INTEGER NOT NULL,)"
      R"( "position" INTEGER NOT NULL, "partitionJSON" TEXT, "sizeTable" INTEGER, "sizeIndex" INTEGER,)"
      R"( "sizeToast" INTEGER, "foreignKeysJSON" TEXT, "comment" TEXT))",
      R"(CREATE INDEX "schemaTable_on_connectionName" ON "schemaTable"("connectionName"))",
      R"(CREATE TABLE "event" ("seq" INTEGER PRIMARY KEY AUTOINCREMENT, "id" TEXT NOT NULL,)"
      R"( "type" TEXT NOT NULL, "at" DATETIME NOT NULL, "sessionID" TEXT NOT NULL, "queryID" TEXT,)"
      R"( "tabID" TEXT, "title" TEXT, "connection" TEXT, "origin" TEXT, "isNotebook" BOOLEAN,)"
      R"( "profileID" TEXT, "profileName" TEXT, "profileAccentHex" INTEGER, "cellIndex" INTEGER,)"
      R"( "statementIndex" INTEGER, "sql" TEXT, "rowCount" INTEGER, "errorMessage" TEXT))",
      R"(CREATE INDEX "event_on_sessionID" ON "event"("sessionID"))",
      R"(CREATE TABLE "connection" ("id" TEXT PRIMARY KEY ON CONFLICT REPLACE NOT NULL,)"
      R"( "name" TEXT NOT NULL CHECK(length("name") <= 256), "kind" TEXT NOT NULL,)"
      R"( "host" TEXT NOT NULL CHECK(length("host") <= 512),)"
      R"( "database" TEXT NOT NULL CHECK(length("database") <= 256),)"
      R"( "port" TEXT NOT NULL CHECK(length("port") <= 8),)"
      R"( "user" TEXT NOT NULL CHECK(length("user") <= 256), "position" INTEGER NOT NULL,)"
      R"( "setupSQL" TEXT NOT NULL DEFAULT '' CHECK(length("setupSQL") <= 100000),)"
      R"( "maxConnections" INTEGER NOT NULL DEFAULT 10, "sslMode" TEXT NOT NULL DEFAULT 'require',)"
      R"( "hasRootCA" BOOLEAN NOT NULL DEFAULT 0, "deletedAt" DOUBLE))",
      R"(CREATE TABLE "profile" ("id" TEXT PRIMARY KEY ON CONFLICT REPLACE NOT NULL,)"
      R"( "name" TEXT NOT NULL CHECK(length("name") <= 128), "accentHex" INTEGER NOT NULL,)"
      R"( "defaultConnection" TEXT, "activeTabID" TEXT, "position" INTEGER NOT NULL,)"
      R"( "deletedAt" DOUBLE, "lastOpenedAt" DOUBLE))",
      R"(CREATE TABLE "tab" ("id" TEXT PRIMARY KEY ON CONFLICT REPLACE NOT NULL,)"
      R"( "profileID" TEXT NOT NULL, "kind" TEXT NOT NULL,)"
      R"( "title" TEXT NOT NULL CHECK(length("title") <= 256), "connectionName" TEXT NOT NULL,)"
      R"( "position" INTEGER NOT NULL, "assistantOpen" BOOLEAN NOT NULL DEFAULT 0,)"
      R"( "notebookSetup" TEXT NOT NULL DEFAULT '' CHECK(length("notebookSetup") <= 100000),)"
      R"( "viewMode" BOOLEAN NOT NULL DEFAULT 0, "deletedAt" DOUBLE))",
      R"(CREATE TABLE "chat" ("id" TEXT PRIMARY KEY ON CONFLICT REPLACE NOT NULL,)"
      R"( "tabID" TEXT NOT NULL, "title" TEXT NOT NULL CHECK(length("title") <= 512),)"
      R"( "icon" TEXT NOT NULL, "modelID" TEXT CHECK("modelID" IS NULL OR length("modelID") <= 256),)"
      R"( "contextTokens" INTEGER NOT NULL, "createdAt" DATETIME NOT NULL, "updatedAt" DATETIME NOT NULL,)"
      R"( "reasoning" TEXT CHECK("reasoning" IS NULL OR length("reasoning") <= 256)))",
      R"(CREATE TABLE "chatMessage" ("id" TEXT PRIMARY KEY ON CONFLICT REPLACE NOT NULL,)"
      R"( "chatID" TEXT NOT NULL, "role" TEXT NOT NULL,)"
      R"( "text" TEXT NOT NULL CHECK(length("text") <= 5000000), "createdAt" DATETIME NOT NULL,)"
      R"( "kind" TEXT NOT NULL DEFAULT 'text', "toolCallID" TEXT, "toolName" TEXT, "toolArgs" TEXT,)"
      R"( "failed" BOOLEAN NOT NULL DEFAULT 0, "seq" INTEGER, "reasoningDetails" TEXT,)"
      R"( "systemActions" TEXT, "resolvedAction" TEXT, "onUserInput" TEXT))",
      R"(CREATE INDEX "idx_tab_profileID" ON "tab"("profileID"))",
      R"(CREATE INDEX "idx_chat_tabID" ON "chat"("tabID"))",
      R"(CREATE INDEX "idx_chatMessage_chatID" ON "chatMessage"("chatID"))",
      R"(CREATE TABLE "notification" ("id" TEXT PRIMARY KEY ON CONFLICT REPLACE NOT NULL,)"
      R"( "kind" TEXT NOT NULL, "tabID" TEXT, "connectionID" TEXT, "ref" TEXT NOT NULL,)"
      R"( "title" TEXT NOT NULL, "subtitle" TEXT NOT NULL, "createdAt" DATETIME NOT NULL))",
      R"(CREATE TABLE "documentVersion" ("id" TEXT PRIMARY KEY, "tabID" TEXT NOT NULL,)"
      R"( "number" INTEGER NOT NULL, "message" TEXT NOT NULL CHECK(length("message") <= 4096),)"
      R"( "createdAt" DOUBLE NOT NULL, "additions" INTEGER NOT NULL, "deletions" INTEGER NOT NULL,)"
      R"( "cellsJSON" TEXT NOT NULL, "parametersJSON" TEXT NOT NULL DEFAULT '[]'))",
      R"(CREATE INDEX "documentVersion_on_tabID" ON "documentVersion"("tabID"))",
      R"(CREATE TABLE "permission" ("connectionID" TEXT NOT NULL, "scope" TEXT NOT NULL,)"
      R"( "name" TEXT NOT NULL, "level" TEXT NOT NULL, PRIMARY KEY ("connectionID", "scope", "name")))",
      R"(CREATE TABLE "document" ("id" TEXT PRIMARY KEY ON CONFLICT REPLACE NOT NULL,)"
      R"( "structureJSON" TEXT NOT NULL CHECK(length("structureJSON") <= 5000000)))",
      R"(CREATE TABLE "cellContent" ("id" TEXT PRIMARY KEY ON CONFLICT REPLACE NOT NULL,)"
      R"( "documentID" TEXT NOT NULL, "source" TEXT NOT NULL CHECK(length("source") <= 1000000)))",
      R"(CREATE INDEX "idx_cellContent_documentID" ON "cellContent"("documentID"))",
  };
  return statements;
}

std::string tolerantForm(const std::string& statement) {
  static const std::string table = "CREATE TABLE ";
  static const std::string index = "CREATE INDEX ";
  if (statement.rfind(table, 0) == 0) {
    return "CREATE TABLE IF NOT EXISTS " + statement.substr(table.size());
  }
  if (statement.rfind(index, 0) == 0) {
    return "CREATE INDEX IF NOT EXISTS " + statement.substr(index.size());
  }
  return statement;
}

void createBaseline(SQLite::Database& db) {
  for (const auto& statement : baselineStatements()) {
    db.exec(tolerantForm(statement));
  }
}

}  // namespace Wendrift::StoreSchema
