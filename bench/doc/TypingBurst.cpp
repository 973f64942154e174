// Whole-process cost of typing into a 1 MB query tab: 26 letters typed at 25 a second into the
// app's own window (model, local store, results service, every view) against the same burst in a
// bare SQL editor. Each side runs in a child process of its own, in a fresh home folder; the
// figures are the CPU time of every thread of the process from the first keystroke until 3 s
// after the last, per typed character, and the growth of the peak resident memory over that
// time (the peak is reset just before the burst). Targets: at most 2x the bare editor's CPU per
// character, and at most 20 MB of peak growth.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <WendriftKit/Executor.h>

#include "../PeakMemory.h"
#include "DocBenchSupport.h"
#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "editor/SQLEditor.h"
#include "model/AppModel.h"
#include "records/CellOutput.h"
#include "records/Profile.h"
#include "shell/AppShell.h"
#include "onboarding/OnboardingOverlay.h"
#include "shell/RootView.h"
#include "shell/SaveFailureDialog.h"
#include "shell/RootWindow.h"
#include "shell/SoftwareUpdateController.h"
#include "store/PersistChange.h"
#include "store/Store.h"

using namespace Wendrift;

namespace {

constexpr int kKeystrokes = 26;
constexpr int kKeystrokeGapMs = 40;
constexpr int kAfterMs = 3000;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A "Vm…:" line of /proc/self/status, in bytes.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Types a..z into `editor` inside an arbitrary line of the text, one letter each gap, then
// lets the process run on for kAfterMs; prints "cpu_per_char_ms peak_growth_mb".
void measure(SQLEditor* editor) {
  QTextCursor cursor(editor->document()->findBlockByNumber(4507));
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 20);
  editor->setTextCursor(cursor);
  editor->setFocus();
  // Whatever the opening started (the first save, the first counts) is over before the burst.
  spin(4000);
  Wendrift::Bench::resetPeakResident();
  const std::int64_t before = Wendrift::Bench::residentKiB() * 1024;
  const double start = cpuSeconds();
  QEventLoop loop;
  int typed = 0;
  QTimer timer;
  timer.setInterval(kKeystrokeGapMs);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const QString letter(QChar(u'a' + typed));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + typed, Qt::NoModifier, letter);
    QCoreApplication::sendEvent(editor, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + typed, Qt::NoModifier, letter);
    QCoreApplication::sendEvent(editor, &release);
    if (++typed == kKeystrokes) {
      timer.stop();
      QTimer::singleShot(kAfterMs, &loop, &QEventLoop::quit);
    }
  });
  timer.start();
  loop.exec();
  const double cpu = cpuSeconds() - start;
  const std::int64_t peak = Wendrift::Bench::peakResidentKiB() * 1024;
  std::printf("%.3f %.1f\n", cpu * 1000.0 / kKeystrokes, double(peak - before) / (1024.0 * 1024.0));
  std::fflush(stdout);
}

AppModel::Dependencies storeDependencies(const QString& storePath) {
  AppModel::Dependencies deps;
  deps.store = std::make_unique<Store>(storePath);
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  return deps;
}

int runBare() {
  auto* editor = new SQLEditor(DocBench::queryEditorOptions());
  QMainWindow window;
  window.setCentralWidget(editor);
  window.resize(1200, 800);
  window.show();
  editor->setExternalEditTick(1);
  editor->setText(DocBench::script());
  measure(editor);
  return 0;
}

// The app as launched over a local store holding one profile with the 1 MB query tab, in its
// own window.
int runApp(const QString& home) {
  setOnboardingComplete(true);
  RootView::setShowsLaunchSplash(false);
  const QString storePath = QDir(home).filePath(QStringLiteral("wendrift.sqlite"));
  { Store migrated(storePath); }
  {
    AppModel seeding(storeDependencies(storePath));
    Profile profile;
    profile.id = "p";
    profile.name = "P";
    SessionTab tab;
    tab.id = QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    tab.kind = TabKind::query;
    tab.title = QStringLiteral("Report");
    seeding.profiles.set({profile});
    seeding.tabsByProfile.set({{"p", {tab}}});
    seeding.activeProfileID.set("p");
    seeding.activeTabByProfile.set({{"p", tab.id}});
    seeding.documentStore().documentsByTab.set(
        {{tab.id, Document{Document::Role::query,
                           {NotebookCell{"c1", NotebookCellKind::sql, DocBench::script(), 1, CellDisplayMode::visible}}}}});
    seeding.persistChange(Persist::Profiles{});
    seeding.persistChange(Persist::Tabs{"p"});
    seeding.persistChange(Persist::ActiveProfile{});
    seeding.persistChange(Persist::ActiveTab{"p"});
    seeding.persistChange(Persist::NotebookCells{tab.id});
    auto done = seeding.persistenceService().shutdownForTermination();
    WendriftKit::MainExecutor::shared().runUntil([&] { return done.isDone(); }, std::chrono::seconds(30));
  }
  AppModel model(storeDependencies(storePath));
  SoftwareUpdateController updater;
  AppShell shell(model, updater);
  RootWindow* window = shell.openWindow();
  window->resize(1400, 900);
  SQLEditor* editor = nullptr;
  for (int i = 0; i < 200 && !editor; ++i) {
    spin(50);
    for (auto* found : window->findChildren<SQLEditor*>()) {
      if (found->isVisible() && found->text().size() > 500'000) editor = found;
    }
  }
  if (!editor) {
    std::fprintf(stderr, "the query tab's editor never showed its text\n");
    return 1;
  }
  // The tab as a user types in it: its text ran in this session, so every edit is measured
  // against the text that ran (the run button's out-of-date counts).
  StatementResult statement;
  statement.index = 1;
  statement.result = QueryResult{{QStringLiteral("id")}, {{QStringLiteral("1")}}, 0.01, false, 1};
  CellOutput ran;
  ran.ranSource = DocBench::script();
  ran.result = statement.result;
  ran.statements = {statement};
  model.documentStore().runs().cellOutputs.set(QStringLiteral("c1"), ran);
  measure(editor);
  return 0;
}

struct Figures {
  double cpuPerCharMs = -1;
  double peakGrowthMB = -1;
};

std::optional<Figures> runChild(const QString& mode) {
  QTemporaryDir home;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  env.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("bench"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child=") + mode, home.path()});
  if (!child.waitForFinished(120'000) || child.exitCode() != 0) return std::nullopt;
  const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
  if (parts.size() != 2) return std::nullopt;
  return Figures{parts[0].toDouble(), parts[1].toDouble()};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  const QStringList args = QCoreApplication::arguments();
  if (args.size() >= 2 && args[1] == QStringLiteral("--child=bare")) return runBare();
  if (args.size() >= 3 && args[1] == QStringLiteral("--child=app")) return runApp(args[2]);
  // Benchmark-library flags (scripts/bench.sh passes them to every program) are ignored.
  const auto bare = runChild(QStringLiteral("bare"));
  const auto whole = runChild(QStringLiteral("app"));
  if (!bare || !whole) {
    std::printf("typing burst: a child failed\n");
    return 1;
  }
  std::printf("typing burst of %d characters in a 1 MB query tab, CPU of every thread until %d s after:\n", kKeystrokes,
              kAfterMs / 1000);
  std::printf("  bare SQL editor:  %8.2f ms per character, peak memory growth %6.1f MB\n", bare->cpuPerCharMs,
              bare->peakGrowthMB);
  std::printf("  the whole app:    %8.2f ms per character, peak memory growth %6.1f MB\n", whole->cpuPerCharMs,
              whole->peakGrowthMB);
  const double ratio = bare->cpuPerCharMs > 0 ? whole->cpuPerCharMs / bare->cpuPerCharMs : 0;
  std::printf("  app vs bare: %.2fx (target 2x): %s; app peak growth %.1f MB (target 20 MB): %s\n", ratio,
              ratio <= 2.0 ? "within" : "OVER", whole->peakGrowthMB, whole->peakGrowthMB <= 20.0 ? "within" : "OVER");
  return 0;
}
