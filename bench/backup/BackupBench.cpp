// A library of 10 profiles × 100 documents × 50 cells of 2 KB and 10,000 chat messages
// (WENDRIFT_BENCH_BACKUP_DOCS sets the documents per profile), each operation beside its bare twin
// in the same run: the restore beside one nlohmann::json::parse of the file plus the same rows in
// one bare SQLite transaction; the export beside dumping the same JSON built by hand. Printed after
// the runs: the ratios and the restore's peak memory over the file's size. Beside them a sync pass
// taking in 10,000 rows another device wrote to a memory container, against a bare loop that
// parses the same files and writes their rows in one transaction. Last, a 1 GiB file of small cells that the reader refuses, its peak
// memory beside reading the file whole.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <WendriftKit/Executor.h>

#include "../RatioReporter.h"
#include "backup/BackupFile.h"
#include "database/InMemorySecretStore.h"
#include "backup/BackupService.h"
#include "model/AppModel.h"
#include "sync/folder/SyncContainer.h"
#include "store/Store.h"
#include "sync/engine/SyncEngine.h"
#include "../BenchGuard.h"
#include "../PeakMemory.h"

using namespace Wendrift;

namespace {

constexpr int kProfiles = 10;
constexpr int kCells = 50;
constexpr int kMessages = 10000;

int docsPerProfile() {
  const char* text = std::getenv("WENDRIFT_BENCH_BACKUP_DOCS");
  return text && *text ? std::max(1, std::atoi(text)) : 100;
}

std::filesystem::path benchDir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("wendrift-backup-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// The library as backup records: each profile's first document holds the chat.
const BackupFile& library() {
  static const BackupFile file = [] {
    BackupFile f;
    const QString source = QString(2048, QLatin1Char('x'));
    const int messagesPerChat = kMessages / kProfiles;
    for (int p = 0; p < kProfiles; ++p) {
      BackupProfile profile;
      profile.name = QStringLiteral("Profile %1").arg(p);
      profile.accentHex = 0x336699;
      for (int d = 0; d < docsPerProfile(); ++d) {
        BackupTab tab;
        tab.kind = QStringLiteral("notebook");
        tab.title = QStringLiteral("Document %1").arg(d);
        tab.connectionName = QString();
        for (int c = 0; c < kCells; ++c) tab.cells.append(BackupCell{"sql", source, c + 1, "visible", {}});
        if (d == 0) {
          BackupChat chat;
          chat.title = "Chat";
          chat.icon = "i";
          chat.createdAt = 1.7e9;
          chat.updatedAt = 1.7e9;
          for (int m = 0; m < messagesPerChat; ++m) {
            BackupChatMessage message;
            message.role = m % 2 ? "assistant" : "user";
            message.text = QStringLiteral("message %1 with a little text in it").arg(m);
            message.createdAt = 1.7e9 + m;
            message.kind = "text";
            chat.messages.append(message);
          }
          tab.chats = QList<BackupChat>{chat};
        }
        profile.tabs.append(std::move(tab));
      }
      f.profiles.append(std::move(profile));
    }
    return f;
  }();
  return file;
}

const QByteArray& fileBytes() {
  static const QByteArray bytes = encodeBackupFile(library());
  return bytes;
}

// The main thread sleeps between its steps, as in the app's event loop: a loop that polls would
// take a core from the store and pool threads doing the work being timed. Every step the work
// hands the main thread arrives as a posted event, which wakes the wait.
template <class T>
T runToEnd(WendriftKit::Task<T> task) {
  while (!task.isDone()) {
    WendriftKit::MainExecutor::shared().drain();
    if (task.isDone()) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return task.result();
}

std::unique_ptr<AppModel> freshModel(const std::string& name) {
  const auto folder = benchDir() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  AppModel::Dependencies deps;
  deps.store = std::make_unique<Store>(QString::fromStdString((folder / "wendrift.sqlite").string()));
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  auto model = std::make_unique<AppModel>(std::move(deps));
  if (auto hydration = model->contentLoadService().hydrationTask()) runToEnd(*hydration);
  return model;
}

QSet<QString> allFileProfiles() {
  QSet<QString> ids;
  for (int i = 0; i < kProfiles; ++i) ids.insert(QString::number(i));
  return ids;
}

std::atomic<long> g_peak{0};
long g_restorePeak = 0;

void BM_Restore_Model(benchmark::State& state) {
  const QByteArray& bytes = fileBytes();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto model = freshModel("restore-" + std::to_string(round++));
    const long before = residentBytes();
    std::atomic<bool> done{false};
    g_peak = before;
    std::thread sampler([&] {
      while (!done) {
        g_peak = std::max(g_peak.load(), residentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    state.ResumeTiming();
    runToEnd(model->service<BackupService>().importBackup(bytes, allFileProfiles(), true));
    state.PauseTiming();
    done = true;
    sampler.join();
    g_restorePeak = std::max(g_restorePeak, g_peak.load() - before);
    model.reset();
    state.ResumeTiming();
  }
}
WENDRIFT_BENCHMARK(BM_Restore_Model)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A fresh store file with the store's own schema, opened bare in WAL mode.
SQLite::Database bareDatabase(const std::string& name) {
  const auto folder = benchDir() / name;
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "wendrift.sqlite").string();
  { Store schema(QString::fromStdString(path)); }
  SQLite::Database db(path, SQLite::OPEN_READWRITE);
  db.exec("PRAGMA journal_mode = WAL");
  return db;
}

// The same rows as the restore writes, in one bare transaction over the store's own schema.
void BM_Restore_BareParseAndTransaction(benchmark::State& state) {
  const QByteArray& bytes = fileBytes();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SQLite::Database db = bareDatabase("bare-" + std::to_string(round++));
    state.ResumeTiming();
    const nlohmann::json root = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    SQLite::Transaction transaction(db);
    SQLite::Statement profile(db, "INSERT INTO profile (id, name, accentHex, position) VALUES (?, ?, ?, ?)");
    SQLite::Statement tab(db, "INSERT INTO tab (id, profileID, kind, title, connectionName, position, assistantOpen, "
                              "notebookSetup) VALUES (?, ?, ?, ?, '', ?, 0, '')");
    SQLite::Statement document(db, "INSERT INTO document (id, structureJSON) VALUES (?, ?)");
    SQLite::Statement cell(db, "INSERT INTO cellContent (id, documentID, source) VALUES (?, ?, ?)");
    SQLite::Statement chat(db, "INSERT INTO chat (id, tabID, title, icon, contextTokens, createdAt, updatedAt) "
                               "VALUES (?, ?, ?, ?, 0, ?, ?)");
    SQLite::Statement message(db, "INSERT INTO chatMessage (id, chatID, role, text, createdAt, kind, failed, seq) "
                                  "VALUES (?, ?, ?, ?, ?, ?, 0, ?)");
    long serial = 0;
    auto nextID = [&serial] { return std::to_string(++serial); };
    int p = 0;
    for (const auto& pr : root["profiles"]) {
      const std::string profileID = nextID();
      profile.bind(1, profileID);
      profile.bind(2, pr["name"].get<std::string>());
      profile.bind(3, pr["accentHex"].get<std::int64_t>());
      profile.bind(4, p++);
      profile.exec();
      profile.reset();
      int t = 0;
      for (const auto& tb : pr["tabs"]) {
        const std::string tabID = nextID();
        tab.bind(1, tabID);
        tab.bind(2, profileID);
        tab.bind(3, tb["kind"].get<std::string>());
        tab.bind(4, tb["title"].get<std::string>());
        tab.bind(5, t++);
        tab.exec();
        tab.reset();
        document.bind(1, tabID);
        document.bind(2, "{}");
        document.exec();
        document.reset();
        for (const auto& c : tb["cells"]) {
          cell.bind(1, nextID());
          cell.bind(2, tabID);
          cell.bind(3, c["source"].get<std::string>());
          cell.exec();
          cell.reset();
        }
        if (tb.contains("chats")) {
          for (const auto& ch : tb["chats"]) {
            const std::string chatID = nextID();
            chat.bind(1, chatID);
            chat.bind(2, tabID);
            chat.bind(3, ch["title"].get<std::string>());
            chat.bind(4, ch["icon"].get<std::string>());
            chat.bind(5, ch["createdAt"].get<double>());
            chat.bind(6, ch["updatedAt"].get<double>());
            chat.exec();
            chat.reset();
            int seq = 0;
            for (const auto& m : ch["messages"]) {
              message.bind(1, nextID());
              message.bind(2, chatID);
              message.bind(3, m["role"].get<std::string>());
              message.bind(4, m["text"].get<std::string>());
              message.bind(5, m["createdAt"].get<double>());
              message.bind(6, m["kind"].get<std::string>());
              message.bind(7, ++seq);
              message.exec();
              message.reset();
            }
          }
        }
      }
    }
    transaction.commit();
  }
}
WENDRIFT_BENCHMARK(BM_Restore_BareParseAndTransaction)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

std::unique_ptr<AppModel>& exportModel() {
  static std::unique_ptr<AppModel> model = [] {
    auto m = freshModel("export");
    runToEnd(m->service<BackupService>().importBackup(fileBytes(), allFileProfiles(), true));
    return m;
  }();
  return model;
}

void BM_Export_Model(benchmark::State& state) {
  AppModel& model = *exportModel();
  QSet<QString> ids;
  for (const Profile& profile : model.profiles.get()) ids.insert(profile.id);
  for (auto _ : state) {
    benchmark::DoNotOptimize(runToEnd(model.service<BackupService>().exportBackup(ids, true)));
  }
}
WENDRIFT_BENCHMARK(BM_Export_Model)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The file's JSON built by hand from plain values, then dumped.
void BM_Export_BareDump(benchmark::State& state) {
  const BackupFile& file = library();
  for (auto _ : state) {
    nlohmann::json profiles = nlohmann::json::array();
    for (const BackupProfile& profile : file.profiles) {
      nlohmann::json tabs = nlohmann::json::array();
      for (const BackupTab& tab : profile.tabs) {
        nlohmann::json cells = nlohmann::json::array();
        for (const BackupCell& cell : tab.cells) {
          cells.push_back({{"kind", cell.kind.toStdString()}, {"source", cell.source.toStdString()},
                           {"ordinal", cell.ordinal}, {"displayMode", cell.displayMode.toStdString()}});
        }
        nlohmann::json t = {{"kind", tab.kind.toStdString()}, {"title", tab.title.toStdString()}, {"connectionName", ""},
                            {"assistantOpen", false}, {"setupSQL", ""}, {"cells", std::move(cells)}};
        if (tab.chats) {
          nlohmann::json chats = nlohmann::json::array();
          for (const BackupChat& chat : *tab.chats) {
            nlohmann::json messages = nlohmann::json::array();
            for (const BackupChatMessage& m : chat.messages) {
              messages.push_back({{"role", m.role.toStdString()}, {"text", m.text.toStdString()},
                                  {"createdAt", m.createdAt}, {"kind", m.kind.toStdString()}, {"failed", m.failed}});
            }
            chats.push_back({{"title", chat.title.toStdString()}, {"icon", chat.icon.toStdString()},
                             {"createdAt", chat.createdAt}, {"updatedAt", chat.updatedAt}, {"messages", std::move(messages)}});
          }
          t["chats"] = std::move(chats);
        }
        tabs.push_back(std::move(t));
      }
      profiles.push_back({{"name", profile.name.toStdString()}, {"accentHex", profile.accentHex}, {"tabs", std::move(tabs)}});
    }
    const nlohmann::json root = {{"formatVersion", 3}, {"profiles", std::move(profiles)}};
    benchmark::DoNotOptimize(root.dump(2));
  }
}
WENDRIFT_BENCHMARK(BM_Export_BareDump)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- Sync pass ----

constexpr int kSyncRows = 10000;

// The rows device A writes: one profile and its tabs.
void insertSyncRows(SQLite::Database& db) {
  db.exec("INSERT INTO profile (id, name, accentHex, position) VALUES ('p', 'P', 0, 0)");
  SQLite::Statement tab(db, "INSERT INTO tab (id, profileID, kind, title, connectionName, position, assistantOpen, "
                            "notebookSetup) VALUES (?, 'p', 'notebook', ?, '', ?, 0, '')");
  for (int i = 1; i < kSyncRows; ++i) {
    tab.bind(1, "t" + std::to_string(i));
    tab.bind(2, "Tab " + std::to_string(i));
    tab.bind(3, i);
    tab.exec();
    tab.reset();
  }
}

std::unique_ptr<Store> freshStore(const std::string& name) {
  const auto folder = benchDir() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return std::make_unique<Store>(QString::fromStdString((folder / "wendrift.sqlite").string()));
}

// Device A's records of the rows, written once.
const std::shared_ptr<MemorySyncContainer>& syncContainer() {
  static const std::shared_ptr<MemorySyncContainer> container = [] {
    auto made = std::make_shared<MemorySyncContainer>();
    auto store = freshStore("sync-a");
    // The write queue runs each write in its own transaction.
    store->enqueueWrite([](SQLite::Database& db) { insertSyncRows(db); });
    while (store->hasPending()) {
      WendriftKit::MainExecutor::shared().drain();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    SyncEngine engine(*store, SyncEngine::Options{QStringLiteral("deviceA"), made, {}});
    runToEnd(engine.attach());
    const SyncEngine::PassResult result = runToEnd(engine.runPass());
    if (result.uploaded < kSyncRows) std::fprintf(stderr, "sync bench: only %d rows uploaded\n", result.uploaded);
    return made;
  }();
  return container;
}

void BM_SyncPass_Engine(benchmark::State& state) {
  const auto& container = syncContainer();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = freshStore("sync-b-" + std::to_string(round++));
    SyncEngine engine(*store, SyncEngine::Options{QStringLiteral("deviceB"), container, {}});
    runToEnd(engine.attach());
    state.ResumeTiming();
    const SyncEngine::PassResult result = runToEnd(engine.runPass());
    benchmark::DoNotOptimize(result.applied);
    if (result.applied < kSyncRows) {
      state.SkipWithError("the pass applied fewer rows than device A wrote");
      break;
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
WENDRIFT_BENCHMARK(BM_SyncPass_Engine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The bare twin: the same files read from the same container, each parsed by nlohmann::json, and
// the rows their fields hold written in one bare transaction over the store's own schema, one
// prepared statement per table and set of columns.
void bareTakeIn(SQLite::Database& db, const QList<SyncContainer::File>& files) {
  SQLite::Transaction transaction(db);
  std::map<std::string, std::unique_ptr<SQLite::Statement>> inserts;
  std::string key;
  for (const SyncContainer::File& file : files) {
    const nlohmann::json record = nlohmann::json::parse(file.bytes.constData(), file.bytes.constData() + file.bytes.size());
    const nlohmann::json& fields = record["fields"];
    key = record["table"].get<std::string>();
    for (const auto& [column, value] : fields.items()) key += "," + column;
    std::unique_ptr<SQLite::Statement>& insert = inserts[key];
    if (!insert) {
      std::string sql = "INSERT OR REPLACE INTO \"" + record["table"].get<std::string>() + "\" (";
      std::string marks;
      for (const auto& [column, value] : fields.items()) {
        sql += (marks.empty() ? "\"" : ", \"") + column + "\"";
        marks += marks.empty() ? "?" : ", ?";
      }
      insert = std::make_unique<SQLite::Statement>(db, sql + ") VALUES (" + marks + ")");
    }
    int at = 1;
    for (const auto& [column, value] : fields.items()) {
      if (value.is_string()) {
        insert->bind(at, value.get_ref<const std::string&>());
      } else if (value.is_number_integer() || value.is_boolean()) {
        insert->bind(at, value.is_boolean() ? std::int64_t(value.get<bool>()) : value.get<std::int64_t>());
      } else if (value.is_number()) {
        insert->bind(at, value.get<double>());
      } else {
        insert->bind(at);
      }
      ++at;
    }
    insert->exec();
    insert->reset();
  }
  transaction.commit();
}

void BM_SyncPass_BareTransaction(benchmark::State& state) {
  const auto& container = syncContainer();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SQLite::Database db = bareDatabase("sync-bare-" + std::to_string(round++));
    state.ResumeTiming();
    const QList<SyncContainer::File> files = container->readAll(QStringLiteral("deviceB"));
    if (files.size() < kSyncRows) {
      state.SkipWithError("the container holds fewer files than device A wrote");
      break;
    }
    bareTakeIn(db, files);
  }
}
WENDRIFT_BENCHMARK(BM_SyncPass_BareTransaction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// For reference, no target: the same rows made up in code, no file read, in one transaction. What
// the pass spends beyond reading the files (its versions kept, its marks) shows against it.
void BM_SyncPass_RowsAlone(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SQLite::Database db = bareDatabase("sync-rows-" + std::to_string(round++));
    state.ResumeTiming();
    SQLite::Transaction transaction(db);
    insertSyncRows(db);
    transaction.commit();
  }
}
WENDRIFT_BENCHMARK(BM_SyncPass_RowsAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- A refused 1 GiB file ----

// Peak resident memory since the last reset, in bytes.
long peakResidentBytes() { return long(Wendrift::Bench::peakResidentKiB()) * 1024; }
using Wendrift::Bench::resetPeakResident;

// Just under 1 GiB of small cells in one document: a file the size check lets through, which the
// cell limit refuses.
const std::string& oversizedFile() {
  static const std::string path = [] {
    const std::string out = (benchDir() / "oversized.json").string();
    std::FILE* file = std::fopen(out.c_str(), "wb");
    const std::string head = R"({"formatVersion":3,"profiles":[{"accentHex":1,"name":"P","tabs":[{"assistantOpen":false,"cells":[)";
    const std::string cell = R"({"displayMode":"visible","kind":"sql","ordinal":1,"source":"select 1"},)";
    const std::string tail = R"({"displayMode":"visible","kind":"sql","ordinal":1,"source":"x"}],"kind":"notebook","setupSQL":"","title":"T"}]}]})";
    std::string chunk;
    while (chunk.size() + cell.size() <= (std::size_t(1) << 20)) chunk += cell;
    const std::size_t budget = std::size_t(BackupFile::kMaxFileBytes) - head.size() - tail.size();
    std::fwrite(head.data(), 1, head.size(), file);
    std::size_t written = 0;
    while (written + chunk.size() <= budget) {
      std::fwrite(chunk.data(), 1, chunk.size(), file);
      written += chunk.size();
    }
    std::fwrite(tail.data(), 1, tail.size(), file);
    std::fclose(file);
    return out;
  }();
  return path;
}

long g_refusedPeak = 0;
long g_wholeReadPeak = 0;

// The import's check of a chosen file: read as it is parsed, refused at its first excess.
void BM_RefuseOversized_Reader(benchmark::State& state) {
  const QString path = QString::fromStdString(oversizedFile());
  for (auto _ : state) {
    const long before = residentBytes();
    resetPeakResident();
    try {
      readBackupFile(path);
      state.SkipWithError("the oversized file was accepted");
    } catch (const BackupError& error) {
      if (error.kind() != BackupError::Kind::refused) state.SkipWithError("refused for another reason");
    }
    g_refusedPeak = std::max(g_refusedPeak, peakResidentBytes() - before);
  }
}
WENDRIFT_BENCHMARK(BM_RefuseOversized_Reader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The bare twin: the file read whole into memory, as an import did before any check.
void BM_RefuseOversized_WholeRead(benchmark::State& state) {
  const QString path = QString::fromStdString(oversizedFile());
  for (auto _ : state) {
    const long before = residentBytes();
    resetPeakResident();
    const QByteArray bytes = readBackupFileBytes(path);
    benchmark::DoNotOptimize(bytes.constData());
    g_wholeReadPeak = std::max(g_wholeReadPeak, peakResidentBytes() - before);
  }
}
WENDRIFT_BENCHMARK(BM_RefuseOversized_WholeRead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("XCTestConfigurationFilePath", "bench");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((benchDir() / "data").string()));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b) {
    const double base = reporter.secondsOf(b);
    return base > 0 ? reporter.secondsOf(a) / base : 0.0;
  };
  std::printf("fileSize_MiB %.1f\n", double(fileBytes().size()) / 1048576.0);
  std::printf("restoreVsParseAndTransaction %.3f (target <= 2)\n",
              ratio("BM_Restore_Model/iterations:2/real_time", "BM_Restore_BareParseAndTransaction/iterations:2/real_time"));
  std::printf("exportVsBareDump %.3f (target <= 2)\n",
              ratio("BM_Export_Model/iterations:3/real_time", "BM_Export_BareDump/iterations:3/real_time"));
  std::printf("syncPassVsBareTransaction %.3f (target <= 2)\n",
              ratio("BM_SyncPass_Engine/iterations:3/real_time", "BM_SyncPass_BareTransaction/iterations:3/real_time"));
  std::printf("syncPassVsRowsAlone %.3f (no target: no file read)\n",
              ratio("BM_SyncPass_Engine/iterations:3/real_time", "BM_SyncPass_RowsAlone/iterations:3/real_time"));
  std::printf("restorePeakOverFile %.2f (target <= 4)\n", double(g_restorePeak) / double(fileBytes().size()));
  if (g_refusedPeak > 0 || g_wholeReadPeak > 0) {
    std::printf("refusedOversizedPeak_MiB %.1f (target <= 256); the file read whole: %.1f\n",
                double(g_refusedPeak) / 1048576.0, double(g_wholeReadPeak) / 1048576.0);
  }
  exportModel().reset();
  std::error_code ignored;
  std::filesystem::remove_all(benchDir(), ignored);
  return 0;
}
