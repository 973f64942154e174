// Runs the app model over a store file that cannot be written, as a user's machine presents it,
// and reports on stdout what the model shows:
//   "notice <the save failure's message, or ->"
//   "badge <the notebook tab's save badge: saving, saved, failed or ->>"  after an edit of tab "t"
//   "ready"
// It then waits for a line on stdin (the cause is gone), retries and reports "notice …" and
// "badge …" again, then "done".
//
// argv[1] is the cause, argv[2] the store file:
//   read-only-file    the file cannot be written by the user it runs as
//   read-only-folder  the folder holding the file cannot be written
//   file-size-limit   writes past the file-size limit fail (RLIMIT_FSIZE 0; SIGXFSZ ignored as the
//                     application's first line does);
//                     another connection, opened before the limit, keeps the shared-memory file
//                     in place as a second program would; the limit goes when told
//   launch-file-size-limit  the same limit with no other connection: the store cannot even be
//                     opened
// Without a store (a temporary session) there is no edit and no retry.
// Run as root, it first becomes "nobody", for whom a file mode means what it says.
#include <QCoreApplication>

#include <SQLiteCpp/Database.h>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "store/Store.h"

using namespace Wendrift;

namespace {

bool becomeNobody() {
  if (::geteuid() != 0) return true;
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
    return false;
  }
  // Changing users clears this; the sanitizers' leak check needs it to look at the process.
  ::prctl(PR_SET_DUMPABLE, 1);
  return true;
}

void setFileSizeLimit(rlim_t limit) {
  rlimit current{};
  ::getrlimit(RLIMIT_FSIZE, &current);
  current.rlim_cur = limit == RLIM_INFINITY ? current.rlim_max : limit;
  ::setrlimit(RLIMIT_FSIZE, &current);
}

void report(const AppModel& model) {
  const auto& failure = model.persistenceService().saveError.get();
  std::printf("notice %s\n", failure ? failure->message.toStdString().c_str() : "-");
  const auto badge = model.persistenceService().saveStateByTab->constFind(QStringLiteral("t"));
  const char* state = badge == model.persistenceService().saveStateByTab->cend() ? "-"
                      : *badge == AppModel::SaveState::saved                     ? "saved"
                      : *badge == AppModel::SaveState::failed                    ? "failed"
                                                                                 : "saving";
  std::printf("badge %s\n", state);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // What the application's own start does first: without it the limit ends the process.
  Store::ignoreFileSizeSignal();
  if (argc < 3) return 2;
  const std::string cause = argv[1];
  const QString path = QString::fromLocal8Bit(argv[2]);
  if ((cause == "read-only-file" || cause == "read-only-folder") && !becomeNobody()) return 3;
  QCoreApplication app(argc, argv);

  std::unique_ptr<SQLite::Database> otherProgram;
  if (cause == "file-size-limit") {
    otherProgram = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READONLY);
    otherProgram->execAndGet("SELECT count(*) FROM meta");
  }
  if (cause == "file-size-limit" || cause == "launch-file-size-limit") {
    setFileSizeLimit(0);
  }

  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  WendriftKit::ManualClock clock;
  AppModel::Dependencies deps;
  Store* store = nullptr;
  try {
    deps.store = std::make_unique<Store>(path);
    store = deps.store.get();
  } catch (...) {
    deps.storeError = std::current_exception();
  }
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  deps.clock = &clock;
  auto model = std::make_unique<AppModel>(std::move(deps));
  const bool storeKept = model->store() != nullptr;
  auto settle = [&] {
    main.runUntil([&] {
      return !store || !storeKept ||
             (!store->hasPending() && !model->persistenceService().isRetryingSave.get());
    });
  };
  settle();
  if (storeKept) {
    model->documentStore().runs().notebookSetupSQLByTab.modify(
        [](auto& setups) { setups.insert(QStringLiteral("t"), QStringLiteral("select 'edited'")); });
    model->persistenceService().scheduleNotebookSetupSave(QStringLiteral("t"));
    model->persistenceService().flushPendingSaves(false);
    settle();
  }
  report(*model);
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  std::getline(std::cin, line);
  if (storeKept) {
    if (cause == "file-size-limit") setFileSizeLimit(RLIM_INFINITY);
    model->persistenceService().retrySave();
    settle();
    report(*model);
  }
  std::printf("done\n");
  std::fflush(stdout);
  model.reset();
  // Jobs still asleep on the manual clock (the badge, the launch purge) wake and end.
  clock.advance(std::chrono::hours(1));
  main.runUntilIdle();
  return 0;
}
