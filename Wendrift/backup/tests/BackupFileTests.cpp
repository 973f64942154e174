#include <gtest/gtest.h>

#include <QFile>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <WendriftTest/TestEnvironment.h>

#include "backup/BackupFile.h"

namespace Wendrift {
namespace {

using Json = nlohmann::json;

// A complete one-profile file with every required key, which the cases change one value of.
Json fullFile() {
  Json message = {{"role", "user"}, {"text", "hi"}, {"createdAt", 1.5}, {"kind", "text"}, {"failed", false}};
  Json chat = {{"title", "Chat"}, {"icon", "x"}, {"createdAt", 0}, {"updatedAt", 2}, {"messages", Json::array({message})}};
  Json cell = {{"kind", "sql"}, {"source", "select 1"}, {"ordinal", 1}, {"displayMode", "visible"}};
  Json version = {{"number", 1}, {"message", "first"}, {"createdAt", 10}, {"additions", 1}, {"deletions", 0},
                  {"cells", Json::array({{{"kind", "sql"}, {"source", "select 1"}, {"ordinal", 1}}})}};
  Json tab = {{"kind", "notebook"}, {"title", "T"},   {"assistantOpen", false}, {"setupSQL", ""},
              {"cells", Json::array({cell})}, {"versions", Json::array({version})}, {"chats", Json::array({chat})}};
  Json profile = {{"name", "P"}, {"accentHex", 0x336699}, {"tabs", Json::array({tab})}};
  return Json{{"formatVersion", 3}, {"profiles", Json::array({profile})}};
}

QByteArray bytesOf(const Json& json) { return QByteArray::fromStdString(json.dump()); }

enum class Outcome { accepted, unreadable, newer };

Outcome outcomeOf(const QByteArray& bytes, QString* sentence = nullptr, const BackupReadLimits& limits = {}) {
  try {
    decodeBackupFile(bytes, limits);
    return Outcome::accepted;
  } catch (const BackupError& error) {
    if (sentence) *sentence = error.errorDescription().value_or(QString());
    return error.kind() == BackupError::Kind::newerFormat ? Outcome::newer : Outcome::unreadable;
  }
}

TEST(BackupFileCodec, TableOfFiles) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    Outcome expected;
  };
  auto cell = [](Json& f) -> Json& { return f["profiles"][0]["tabs"][0]["cells"][0]; };
  const Case cases[] = {
      {"as written", [](Json&) {}, Outcome::accepted},
      {"version 4 is newer", [](Json& f) { f["formatVersion"] = 4; }, Outcome::newer},
      {"newer even when the rest is wrong", [](Json& f) { f = Json{{"formatVersion", 7}, {"profiles", 1}}; }, Outcome::newer},
      {"version 2", [](Json& f) { f["formatVersion"] = 2; }, Outcome::accepted},
      {"version 0", [](Json& f) { f["formatVersion"] = 0; }, Outcome::accepted},
      {"version -1", [](Json& f) { f["formatVersion"] = -1; }, Outcome::accepted},
      {"version 3.0 is integral", [](Json& f) { f["formatVersion"] = 3.0; }, Outcome::accepted},
      {"version 3.5", [](Json& f) { f["formatVersion"] = 3.5; }, Outcome::unreadable},
      {"version as text", [](Json& f) { f["formatVersion"] = "3"; }, Outcome::unreadable},
      {"version missing", [](Json& f) { f.erase("formatVersion"); }, Outcome::unreadable},
      {"root an array", [](Json& f) { f = Json::array(); }, Outcome::unreadable},
      {"no profiles", [](Json& f) { f["profiles"] = Json::array(); }, Outcome::accepted},
      {"unknown keys", [](Json& f) { f["extra"] = {{"a", 1}}; f["profiles"][0]["colour"] = "red"; }, Outcome::accepted},
      {"null optional", [&](Json& f) { f["profiles"][0]["tabs"][0]["versions"] = nullptr; }, Outcome::accepted},
      {"null required", [&](Json& f) { f["profiles"][0]["name"] = nullptr; }, Outcome::unreadable},
      {"cell without displayMode", [&](Json& f) { cell(f).erase("displayMode"); }, Outcome::unreadable},
      {"ordinal 3.0", [&](Json& f) { cell(f)["ordinal"] = 3.0; }, Outcome::accepted},
      {"ordinal 3.5", [&](Json& f) { cell(f)["ordinal"] = 3.5; }, Outcome::unreadable},
      {"ordinal 2^63", [&](Json& f) { cell(f)["ordinal"] = 9223372036854775808ULL; }, Outcome::unreadable},
      {"ordinal 2^63 as a double", [&](Json& f) { cell(f)["ordinal"] = 9223372036854775808.0; }, Outcome::unreadable},
      {"ordinal -2^63", [&](Json& f) { cell(f)["ordinal"] = std::numeric_limits<std::int64_t>::min(); }, Outcome::accepted},
      {"accentHex 4294967295", [](Json& f) { f["profiles"][0]["accentHex"] = 4294967295LL; }, Outcome::accepted},
      {"accentHex 4294967296", [](Json& f) { f["profiles"][0]["accentHex"] = 4294967296LL; }, Outcome::unreadable},
      {"accentHex -1", [](Json& f) { f["profiles"][0]["accentHex"] = -1; }, Outcome::unreadable},
      {"flag as number", [](Json& f) { f["profiles"][0]["tabs"][0]["assistantOpen"] = 0; }, Outcome::unreadable},
      {"date as text", [](Json& f) { f["profiles"][0]["tabs"][0]["chats"][0]["createdAt"] = "0"; }, Outcome::unreadable},
      {"message without failed",
       [](Json& f) { f["profiles"][0]["tabs"][0]["chats"][0]["messages"][0].erase("failed"); }, Outcome::unreadable},
      {"system action without label",
       [](Json& f) {
         f["profiles"][0]["tabs"][0]["chats"][0]["messages"][0]["systemActions"] = Json::array({{{"action", "a"}}});
       },
       Outcome::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json file = fullFile();
    c.change(file);
    EXPECT_EQ(outcomeOf(bytesOf(file)), c.expected);
  }
}

TEST(BackupFileCodec, NewerFormatSentenceAndRawFaults) {
  QString sentence;
  EXPECT_EQ(outcomeOf(R"({"formatVersion": 4, "profiles": []})", &sentence), Outcome::newer);
  EXPECT_EQ(sentence, QString::fromUtf8("This backup was created by a newer version of Wendrift (format 4) — update the "
                                        "app to import it."));
  struct Raw {
    const char* name;
    QByteArray bytes;
  };
  const Raw raws[] = {
      {"not JSON", "{formatVersion: 3"},
      {"empty", ""},
      {"bad UTF-8 in a string", QByteArray("{\"formatVersion\":3,\"profiles\":[{\"name\":\"\xff\"}]}")},
      {"nesting 10,000", QByteArray(R"({"formatVersion":3,"profiles":[],"x":)") + QByteArray(10000, '[') +
                             QByteArray(10000, ']') + "}"},
      {"an accent past a double's range", R"({"formatVersion":3,"profiles":[{"name":"P","accentHex":1e400,"tabs":[]}]})"},
      {"a date past a double's range",
       R"({"formatVersion":3,"profiles":[{"name":"P","accentHex":1,"tabs":[{"kind":"query","title":"T","assistantOpen":false,)"
       R"("setupSQL":"","cells":[],"versions":[{"number":1,"message":"m","createdAt":-1e400,"additions":0,"deletions":0,)"
       R"("cells":[]}]}]}]})"},
      {"nesting 65", QByteArray(R"({"formatVersion":3,"profiles":[],"x":)") + QByteArray(64, '[') +
                         QByteArray(64, ']') + "}"},
  };
  for (const Raw& raw : raws) {
    SCOPED_TRACE(raw.name);
    QString why;
    EXPECT_EQ(outcomeOf(raw.bytes, &why), Outcome::unreadable);
    EXPECT_TRUE(why.startsWith("This file isn't a Wendrift backup (")) << why.toStdString();
  }
  // Brackets inside strings are not nesting.
  EXPECT_EQ(outcomeOf(QByteArray(R"({"formatVersion":3,"profiles":[],"x":")") + QByteArray(1000, '[') + "\"}"),
            Outcome::accepted);
}

// The limits are met while the file is read: what follows the first excess is never read, so
// here it may be anything, even not JSON.
TEST(BackupFileCodec, LimitsAreAppliedAsTheFileIsRead) {
  const auto withCells = [](int count, bool inVersion) {
    Json file = fullFile();
    Json& tab = file["profiles"][0]["tabs"][0];
    Json& cells = inVersion ? tab["versions"][0]["cells"] : tab["cells"];
    cells = Json::array();
    for (int i = 0; i < count; ++i) cells.push_back({{"kind", "sql"}, {"source", "x"}, {"ordinal", i}, {"displayMode", "visible"}});
    return bytesOf(file);
  };
  const auto cutAfter = [](QByteArray bytes, const QByteArray& mark) {
    return bytes.left(bytes.lastIndexOf(mark) + mark.size()) + "\"garbage";
  };
  // Small text limits stand in for the library's, which take tens of megabytes to pass.
  const BackupReadLimits small{1000, 100, 6 * 50 + 16};
  struct Case {
    const char* name;
    QByteArray bytes;
    Outcome expected;
    const char* sentence;
  };
  const Case cases[] = {
      {"1000 cells", withCells(1000, false), Outcome::accepted, ""},
      {"1001 cells, then garbage", cutAfter(withCells(1001, false), "\"ordinal\":1000,"), Outcome::unreadable,
       "This backup can't be restored: file.profiles[0].tabs[0].cells holds more than 1000 cells, the most a notebook can "
       "have."},
      {"1001 cells in a version", withCells(1001, true), Outcome::unreadable,
       "This backup can't be restored: file.profiles[0].tabs[0].versions[0].cells holds more than 1000 cells, the most a "
       "notebook can have."},
      {"over the limit, but of a newer format told later",
       withCells(1001, false).replace("{\"formatVersion\":3,", "{").chopped(1) + ",\"formatVersion\":9}",
       Outcome::newer, ""},
      {"a text no field takes, never closed", QByteArray(R"({"formatVersion":3,"profiles":[{"name":")") + QByteArray(317, 'a'),
       Outcome::unreadable, "This backup can't be restored: it holds a text longer than any field can hold."},
      {"a text no field takes", QByteArray(R"({"formatVersion":3,"profiles":[{"name":")") + QByteArray(101, 'a') + "\"}]}",
       Outcome::unreadable, "This backup can't be restored: file.profiles[0].name is longer than 100 characters."},
      {"a text at the limit, in escapes",
       QByteArray(R"({"formatVersion":3,"profiles":[{"name":")") + QByteArray(25, '\\').replace("\\", "\\u00e9\\u00e9") +
           R"(","accentHex":1,"tabs":[]}]})",
       Outcome::accepted, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString sentence;
    EXPECT_EQ(outcomeOf(c.bytes, &sentence, small), c.expected) << sentence.toStdString();
    if (*c.sentence) {
      EXPECT_EQ(sentence.toStdString(), c.sentence);
    }
  }
}

TEST(BackupFileCodec, WrittenFilesRoundTripWithSortedKeysAndNoUnsetKeys) {
  BackupFile file;
  BackupProfile profile;
  profile.name = "Ünïcode \"quoted\"";
  profile.accentHex = 0xFFFFFFFFu;
  BackupTab tab;
  tab.kind = "query";
  tab.title = "T";
  tab.connectionName = "";
  tab.setupSQL = "set search_path = x";
  tab.cells.append(BackupCell{"sql", "select '\u0001'", 1, "visible", {}});
  BackupChat chat;
  chat.title = "c";
  chat.icon = "i";
  chat.modelID = QStringLiteral("anthropic") + QChar(1) + QStringLiteral("claude");
  chat.createdAt = 1.5;
  chat.updatedAt = 1700000000.125;
  BackupChatMessage message;
  message.role = "assistant";
  message.text = "x";
  message.createdAt = 0.001;
  message.kind = "system";
  message.systemActions = QList<BackupSystemAction>{{"Go", "go", std::nullopt}};
  chat.messages.append(message);
  tab.chats = QList<BackupChat>{chat};
  profile.tabs.append(tab);
  file.profiles.append(profile);

  const QByteArray bytes = encodeBackupFile(file);
  EXPECT_EQ(decodeBackupFile(bytes), file);
  EXPECT_TRUE(bytes.contains("\\u0001"));
  const QString text = QString::fromUtf8(bytes);
  for (const char* absent : {"\"id\"", "\"defaultConnection\"", "\"versions\"", "\"baseVersionNumber\"", "\"parameters\"",
                             "\"connectionID\"", "\"reasoning\"", "\"injectedText\"", "null"}) {
    EXPECT_FALSE(text.contains(QLatin1String(absent))) << absent;
  }
  EXPECT_LT(text.indexOf("\"accentHex\""), text.indexOf("\"name\""));
  EXPECT_LT(text.indexOf("\"assistantOpen\""), text.indexOf("\"cells\""));
  EXPECT_LT(text.indexOf("\"formatVersion\""), text.indexOf("\"profiles\""));
  EXPECT_TRUE(text.startsWith("{\n  \"formatVersion\": 3,"));
}

TEST(BackupFileCodec, ReadingRefusesWhatIsNotARegularFileOfSensibleSize) {
  const std::filesystem::path dir = WendriftTest::makeTempDir("backup-read");
  const QString fifo = QString::fromStdString((dir / "pipe.json").string());
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString sparse = QString::fromStdString((dir / "huge.json").string());
  {
    QFile file(sparse);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(qint64(2) << 30));  // 2 GiB, sparse
  }
  const QString folder = QString::fromStdString(dir.string());
  const std::function<void(const QString&)> readers[] = {[](const QString& path) { readBackupFileBytes(path); },
                                                          [](const QString& path) { readBackupFile(path); }};
  for (const auto& read : readers) {
    for (const QString& path : {fifo, sparse, folder, folder + "/missing.json"}) {
      SCOPED_TRACE(path.toStdString());
      try {
        read(path);
        ADD_FAILURE() << "read";
      } catch (const BackupError& error) {
        EXPECT_EQ(error.kind(), BackupError::Kind::fileUnreadable);
      }
    }
  }
  const QString good = folder + "/good.json";
  {
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytesOf(fullFile()));
  }
  EXPECT_EQ(readBackupFileBytes(good), bytesOf(fullFile()));
  EXPECT_EQ(readBackupFile(good), decodeBackupFile(bytesOf(fullFile())));
}

}  // namespace
}  // namespace Wendrift
