#include "export/ExportService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/IsCancellation.h>
#include <WendriftKit/UserFacingError.h>

#include "documents/DocumentStore.h"
#include "export/ExportNames.h"
#include "platform/Prompter.h"
#include "records/ProfileSnapshot.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/ResultSQL.h"

namespace Wendrift {

namespace {

const QString kEngineGone = QStringLiteral("This tab's local data is gone — re-run the queries, then export.");

QString describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const WendriftKit::UserFacingError& e) {
    if (const auto text = e.errorDescription()) return *text;
    return QString::fromUtf8(e.what());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("An unknown error occurred.");
  }
}

class PlaceError : public WendriftKit::UserFacingError {
 public:
  explicit PlaceError(const QString& message) : UserFacingError(message) {}
};

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.'); }

// Moves `from` to `to` unless something is there: EEXIST then, whoever made it and whenever.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // A file system without the flag: a hard link is just as exclusive.
  if (::link(from.constData(), to.constData()) != 0) return errno;
  ::unlink(from.constData());
  return 0;
}

// Moves the finished temporary file into `dir` under base.ext, else base-2.ext, base-3.ext …,
// never over anything; the path it took. Engine executor (file I/O).
QString placeFile(const QString& partial, const QString& dir, const QString& base, const QString& extension) {
  const QByteArray from = QFile::encodeName(partial);
  for (int n = 1;; ++n) {
    const QString name = n == 1 ? base + QLatin1Char('.') + extension
                                : base + QLatin1Char('-') + QString::number(n) + QLatin1Char('.') + extension;
    const QString target = QDir(dir).filePath(name);
    const int error = renameNoReplace(from, QFile::encodeName(target));
    if (error == 0) return target;
    if (error != EEXIST) throw PlaceError(QStringLiteral("Couldn’t save ") + name + QStringLiteral(": ") + errnoText(error));
  }
}

// The engine's statement gate over the job's cancel flag.
AnalysisEngine::StatementGate gateFor(std::shared_ptr<ExportCancelFlag> flag, AnalysisEngine* engine) {
  return [flag = std::move(flag), engine](bool running) {
    if (running) return flag->enterStatement([engine] { engine->interrupt(); });
    flag->leaveStatement();
    return true;
  };
}

}  // namespace

ExportService::ExportService(DocumentStore& documents, AnalysisStore& engines, WendriftKit::Clock& clock, Hooks hooks)
    : m_documents(documents), m_engines(engines), m_clock(clock), m_hooks(std::move(hooks)) {}

ExportService::~ExportService() {
  // The jobs hold a QPointer to the service and end at their next resume; their statements stop.
  for (ExportJob& job : m_jobs) job.cancelFlag->cancel();
  for (const auto& task : m_tasks) task.cancel();
}

// ---- Exportable results and naming ----

QList<ExportableResult> ExportService::exportableResults(const QString& tabID) const {
  const std::optional<SessionTab> tab = m_hooks.tab(tabID);
  if (!tab) return {};
  const QString profile = m_hooks.profileName(tabID);
  const QString connection = m_hooks.connectionName(tabID).value_or(QString());
  const bool notebook = tab->kind == TabKind::notebook;
  QList<ExportableResult> out;
  for (const NotebookCell& cell : m_documents.cells(tabID)) {
    const CellOutput* output = m_documents.runs().cellOutputs.find(cell.id);
    if (!output) continue;
    for (const StatementResult& statement : output->statements) {
      if (!statement.tableName || !statement.result) continue;
      const QString ordinal = QString::number(cell.ordinal);
      const QString index = QString::number(statement.index);
      ExportableResult result;
      result.table = *statement.tableName;
      result.label = notebook ? QStringLiteral("Cell ") + ordinal + QStringLiteral(" · Query ") + index
                              : QStringLiteral("Query ") + index;
      const QString stem = notebook ? QStringLiteral("Cell") + ordinal + QStringLiteral("_Query") + index
                                    : QStringLiteral("Query") + index;
      result.defaultName = joinExportNameParts(profile, tab->title, connection, stem);
      result.rows = statement.result->totalRows ? *statement.result->totalRows : statement.result->rows.size();
      result.cols = statement.result->columns.size();
      out.append(result);
    }
  }
  return out;
}

bool ExportService::hasExportableResults(const QString& tabID) const {
  for (const NotebookCell& cell : m_documents.cells(tabID)) {
    const CellOutput* output = m_documents.runs().cellOutputs.find(cell.id);
    if (!output) continue;
    for (const StatementResult& statement : output->statements) {
      if (statement.tableName && statement.result) return true;
    }
  }
  return false;
}

QString ExportService::exportBaseName(const QString& tabID) const {
  const std::optional<SessionTab> tab = m_hooks.tab(tabID);
  if (!tab) return QStringLiteral("results");
  return joinExportNameParts(m_hooks.profileName(tabID), tab->title, m_hooks.connectionName(tabID).value_or(QString()),
                             QString());
}

// ---- Panels ----

WendriftKit::Task<std::optional<QString>> ExportService::chooseExportFile(QString name) {
  return Prompter::chooseSaveFile(nullptr, QStringLiteral("Export results"), QStringLiteral("Excel workbook (*.xlsx)"),
                                  name + QStringLiteral(".xlsx"));
}

WendriftKit::Task<std::optional<QString>> ExportService::chooseExportFolder() {
  return Prompter::chooseFolder(nullptr, QStringLiteral("Choose a folder for the exported files."),
                                QStringLiteral("Export Here"));
}

QString ExportService::partialPath(const QString& dir, const QString& jobID, int n) {
  return QDir(dir).filePath(QStringLiteral(".wendrift-") + jobID + QLatin1Char('-') + QString::number(n) +
                            QStringLiteral(".part"));
}

// ---- Leftovers ----

namespace {

// A job id as the service makes them: an upper-case UUID without braces.
bool isExportJobID(const QString& name) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  return form.match(name).hasMatch();
}


// Each noted job with the folder its note names.
QList<std::pair<QString, QString>> readExportNotes(const QString& ledger) {
  QList<std::pair<QString, QString>> notes;
  const QDir folder(ledger);
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
    if (!isExportJobID(name)) continue;
    QFile note(folder.filePath(name));
    if (!note.open(QIODevice::ReadOnly)) continue;
    notes.append({name, QFile::decodeName(note.readAll())});
  }
  return notes;
}

// Removes the job's temporary files in `dir`; true when none is left.
bool removeExportLeftovers(const QString& dir, const QString& jobID) {
  const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.wendrift-") + QRegularExpression::escape(jobID) + QStringLiteral("-[1-9][0-9]*\\.part")));
  const QDir folder(dir);
  bool clean = true;
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!form.match(entry.fileName()).hasMatch() || entry.isSymLink()) continue;
    if (!QFile::remove(entry.absoluteFilePath())) clean = false;
  }
  return clean;
}

WendriftKit::Task<void> forgetExportNote(QString ledger, QString jobID) {
  auto remove = [&ledger, &jobID] { ExportService::forgetLeftovers(ledger, jobID); };
  co_await WendriftKit::ThreadPoolExecutor::shared().run(remove);
}

}  // namespace

// Written whole or not at all.
void ExportService::noteLeftovers(const QString& ledger, const QString& jobID, const QString& dir) {
  if (!QDir().mkpath(ledger)) return;
  QSaveFile note(QDir(ledger).filePath(jobID));
  if (!note.open(QIODevice::WriteOnly)) return;
  note.write(QFile::encodeName(dir));
  note.commit();
}

void ExportService::forgetLeftovers(const QString& ledger, const QString& jobID) { QFile::remove(QDir(ledger).filePath(jobID)); }

QString ExportService::newLeftoverID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

WendriftKit::Task<void> ExportService::sweepLeftovers() {
  if (!m_ledger) co_return;
  const QString ledger = *m_ledger;
  QPointer<ExportService> self(this);
  auto read = [ledger] { return readExportNotes(ledger); };
  QList<std::pair<QString, QString>> notes = co_await WendriftKit::ThreadPoolExecutor::shared().run(read);
  if (!self) co_return;
  // A job of this run may already have started; its files are its own to finish or remove.
  notes.removeIf([&](const std::pair<QString, QString>& note) { return self->m_jobs.contains(note.first); });
  auto sweep = [ledger, notes] {
    for (const auto& [jobID, dir] : notes) {
      if (removeExportLeftovers(dir, jobID)) QFile::remove(QDir(ledger).filePath(jobID));
    }
  };
  co_await WendriftKit::ThreadPoolExecutor::shared().run(sweep);
}

// ---- Starting ----

WendriftKit::Task<std::optional<QString>> ExportService::startExport(QString tabID, QList<ExportChoice> choices,
                                                                      ExportFormat format, ExcelLayout layout) {
  if (choices.isEmpty()) co_return std::nullopt;
  if (!m_engines.analysisEngineByTab().contains(tabID)) co_return std::nullopt;
  if (format == ExportFormat::xlsx) {
    QList<ExportLimitItem> items;
    for (const ExportChoice& choice : choices) {
      // Rows first: a result over both limits is named by its rows.
      if (const auto notice = ResultSQL::excelLimitNotice(choice.result.rows, choice.result.cols)) {
        items.append({choice.result.label, *notice});
      }
    }
    if (!items.isEmpty()) {
      exportLimitAlert.set(items);
      co_return std::nullopt;
    }
  }
  const bool oneWorkbook = format == ExportFormat::xlsx && layout == ExcelLayout::oneWorkbook;
  QPointer<ExportService> self(this);
  // GCC 12 destroys the temporaries of a co_await inside ?: twice: one await per statement.
  std::optional<QString> picked;
  if (oneWorkbook) {
    const QString base = exportBaseName(tabID);
    picked = co_await chooseExportFile(base);
  } else {
    picked = co_await chooseExportFolder();
  }
  if (!self || !picked) co_return std::nullopt;

  ExportJob job;
  job.id = newLeftoverID();
  job.tabID = tabID;
  job.scopedURL = QFileInfo(*picked).absoluteFilePath();
  job.dir = oneWorkbook ? QFileInfo(*picked).absolutePath() : job.scopedURL;
  job.total = choices.size();
  m_jobs.insert(job.id, job);
  if (m_ledger) {
    // Noted before anything is written; a note that can't be written only means no sweep.
    auto note = [ledger = *m_ledger, id = job.id, dir = job.dir] { noteLeftovers(ledger, id, dir); };
    co_await WendriftKit::ThreadPoolExecutor::shared().run(note);
    if (!self) co_return std::nullopt;
  }

  std::int64_t totalRows = 0;
  for (const ExportChoice& choice : choices) totalRows += choice.result.rows;
  ExportRunState state;
  state.jobID = job.id;
  state.startedAt = wallDateTime(m_clock);
  state.totalRows = totalRows;
  state.totalFiles = oneWorkbook ? 1 : choices.size();
  runningExportByTab.modify([&](QHash<QString, ExportRunState>& running) { running.insert(tabID, state); });

  // The task starts at once; it waits for `started` so that its handle is stored before any of
  // its steps can finish the job and drop the handle.
  WendriftKit::Continuation<void> started;
  Launch launch{job.id, tabID, choices, format, oneWorkbook, job.dir};
  m_tasks.insert(job.id, runJob(self, std::move(launch), started));
  started.resume();
  co_return job.id;
}

WendriftKit::Task<void> ExportService::runJob(QPointer<ExportService> self, Launch launch,
                                              WendriftKit::Continuation<void> started) {
  try {
    co_await std::move(started);
  } catch (...) {
  }
  if (!self) co_return;
  const QString jobID = launch.jobID;
  ExportOutcome outcome = co_await self->launchExportJob(std::move(launch));
  if (self) self->finishExportJob(jobID, std::move(outcome));
}

// ---- Running ----

WendriftKit::Task<ExportOutcome> ExportService::launchExportJob(Launch launch) {
  QPointer<ExportService> self(this);
  const EnginePtr engine = m_engines.analysisEngineByTab().value(launch.tabID);
  auto relay = std::make_shared<ExportProgressRelay>();
  const ExportJob* job = m_jobs.contains(launch.jobID) ? &m_jobs[launch.jobID] : nullptr;
  const std::shared_ptr<ExportCancelFlag> flag = job ? job->cancelFlag : std::make_shared<ExportCancelFlag>();
  WendriftKit::Task<void> pump = progressPump(self, relay, launch.tabID, engine, flag);
  std::function<void(std::int64_t, std::int64_t)> progress;
  if (launch.format == ExportFormat::xlsx) {
    progress = [relay](std::int64_t done, std::int64_t total) {
      if (total > 0) relay->setFraction(std::min(double(done) / double(total), 1.0));
    };
  }
  auto box = std::make_shared<ExportOutcome>(ExportOutcome::cancelled());
  Body body = [self, launch, relay, progress, flag](EnginePtr engine) -> WendriftKit::Task<ExportOutcome> {
    if (!self) return []() -> WendriftKit::Task<ExportOutcome> { co_return ExportOutcome::cancelled(); }();
    if (launch.oneWorkbook) return self->exportWorkbook(std::move(engine), launch, progress, flag);
    return self->exportSeparateFiles(std::move(engine), launch, relay, progress, flag);
  };
  const QString tabID = launch.tabID;
  WendriftKit::Task<void> chain = m_documents.runs().enqueueRun(tabID, false, [self, tabID, box, body] {
    return runExportBody(self, tabID, box, body);
  });
  try {
    co_await chain;
  } catch (...) {
    // Cancelled before its turn: the body never ran and the box still says so.
  }
  // A cancelled await may end before the body has; the job is finished only once nothing of it
  // runs any more, so that no file lands after the finishing step has cleaned up.
  co_await WendriftKit::AnyTask(chain).completion();
  pump.cancel();
  co_return *box;
}

WendriftKit::Task<void> ExportService::runExportBody(QPointer<ExportService> self, QString tabID,
                                                     std::shared_ptr<ExportOutcome> outcome, Body body) {
  if (!self) co_return;
  EnginePtr engine = self->m_engines.analysisEngineByTab().value(tabID);
  if (!engine) {
    *outcome = ExportOutcome::failed(kEngineGone);
    co_return;
  }
  *outcome = co_await body(std::move(engine));
}

WendriftKit::Task<void> ExportService::progressPump(QPointer<ExportService> self,
                                                    std::shared_ptr<ExportProgressRelay> relay, QString tabID,
                                                    EnginePtr engine, std::shared_ptr<ExportCancelFlag> flag) {
  while (self) {
    flag->repeatInterrupt();
    std::optional<double> fraction;
    if (relay->fraction() > 0) {
      fraction = relay->fraction();
    } else if (engine && flag->statementRunning()) {
      // Only the job's own statement: while the job waits, the engine runs the tab's earlier work.
      const double percent = engine->queryProgress();
      if (percent >= 0) fraction = std::min(percent / 100.0, 1.0);
    }
    if (fraction) self->changeRunState(tabID, [&](ExportRunState& state) { state.currentFileFraction = fraction; });
    try {
      co_await WendriftKit::sleep(self->m_clock, kProgressPeriod);
    } catch (...) {
      co_return;
    }
  }
}

WendriftKit::Task<ExportOutcome> ExportService::exportWorkbook(EnginePtr engine, Launch launch,
                                                               std::function<void(std::int64_t, std::int64_t)> progress,
                                                               std::shared_ptr<ExportCancelFlag> flag) {
  QPointer<ExportService> self(this);
  if (const ExportJob* j = job(launch.jobID); j && j->cancelRequested) co_return ExportOutcome::cancelled();
  QStringList typed;
  std::int64_t rows = 0;
  for (const ExportChoice& choice : launch.choices) {
    typed.append(choice.name);
    rows += choice.result.rows;
  }
  const QStringList sheetNames = uniqueSheetNames(typed);
  QList<AnalysisEngine::SheetRequest> sheets;
  for (qsizetype i = 0; i < launch.choices.size(); ++i) sheets.append({launch.choices[i].result.table, sheetNames[i]});
  changeRunState(launch.tabID, [&](ExportRunState& state) { state.currentFileRows = rows; });
  const QString partial = partialPath(launch.dir, launch.jobID, 1);
  if (ExportJob* j = job(launch.jobID)) j->pendingWorkbook = partial;

  std::exception_ptr error;
  try {
    AnalysisEngine* e = engine.get();
    auto isCancelled = [flag] { return flag->isCancelled(); };
    auto write = [e, sheets, partial, progress, isCancelled, gate = gateFor(flag, e)] {
      e->exportXLSX(sheets, partial, progress, isCancelled, gate);
    };
    co_await engine->executor().run(std::move(write));
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return ExportOutcome::cancelled();
  if (error) {
    if (WendriftKit::isCancellation(error) || flag->isCancelled()) co_return ExportOutcome::cancelled();
    co_return ExportOutcome::failed(QStringLiteral("Couldn’t write the workbook: ") + describe(error));
  }
  changeRunState(launch.tabID, [](ExportRunState& state) { state.filesDone = 1; });
  co_return ExportOutcome::done();
}

WendriftKit::Task<ExportOutcome> ExportService::exportSeparateFiles(
    EnginePtr engine, Launch launch, std::shared_ptr<ExportProgressRelay> relay,
    std::function<void(std::int64_t, std::int64_t)> progress, std::shared_ptr<ExportCancelFlag> flag) {
  QPointer<ExportService> self(this);
  const QString extension = rawValue(launch.format);
  for (qsizetype i = 0; i < launch.choices.size(); ++i) {
    const ExportChoice& choice = launch.choices[i];
    if (const ExportJob* j = job(launch.jobID); j && j->cancelRequested) co_return ExportOutcome::cancelled();
    relay->setFraction(0);
    changeRunState(launch.tabID, [&](ExportRunState& state) {
      state.currentFileRows = choice.result.rows;
      state.currentFileFraction.reset();
    });
    QString base = sanitizeExportName(choice.name);
    if (base.isEmpty()) base = QStringLiteral("results");
    const QString partial = partialPath(launch.dir, launch.jobID, int(i) + 1);
    std::exception_ptr error;
    QString placed;
    try {
      AnalysisEngine* e = engine.get();
      const QString table = choice.result.table;
      const QString sheet = sanitizeSheetName(choice.result.label);
      const QString dir = launch.dir;
      const bool csv = launch.format == ExportFormat::csv;
      auto isCancelled = [flag] { return flag->isCancelled(); };
      auto write = [e, csv, table, sheet, partial, dir, base, extension, progress, isCancelled, flag,
                    gate = gateFor(flag, e)] {
        if (csv) {
          e->exportCSV(table, partial, gate);
        } else {
          e->exportXLSX({{table, sheet}}, partial, progress, isCancelled, gate);
        }
        // A cancel that came while the file was written keeps it out of the folder.
        if (flag->isCancelled()) {
          QFile::remove(partial);
          throw WendriftKit::CancellationError();
        }
        try {
          return placeFile(partial, dir, base, extension);
        } catch (...) {
          QFile::remove(partial);
          throw;
        }
      };
      placed = co_await engine->executor().run(std::move(write));
    } catch (...) {
      error = std::current_exception();
    }
    if (!self) co_return ExportOutcome::cancelled();
    if (error) {
      // The engine removed its temporary file; what the user cancelled is a cancel, not a failure.
      if (WendriftKit::isCancellation(error) || flag->isCancelled()) co_return ExportOutcome::cancelled();
      co_return ExportOutcome::failed(QStringLiteral("Couldn’t export ") + choice.result.label + QStringLiteral(": ") +
                                      describe(error));
    }
    std::int64_t filesDone = 0;
    if (ExportJob* j = job(launch.jobID)) {
      j->files.append(placed);
      filesDone = j->files.size();
    }
    changeRunState(launch.tabID, [&](ExportRunState& state) {
      state.rowsDone += choice.result.rows;
      state.filesDone = filesDone;
      state.currentFileFraction.reset();
    });
  }
  co_return ExportOutcome::done();
}

// ---- Control and finishing ----

void ExportService::cancelExport(const QString& jobID) {
  ExportJob* j = job(jobID);
  if (!j) return;
  j->cancelRequested = true;
  // Sets the flag first: a statement that fails from the interrupt then reads as a cancel.
  j->cancelFlag->cancel();
  if (const auto task = m_tasks.constFind(jobID); task != m_tasks.cend()) task->cancel();
  changeRunState(j->tabID, [](ExportRunState& state) { state.cancelling = true; });
}

void ExportService::finishExportJob(const QString& jobID, ExportOutcome outcome) {
  const auto found = m_jobs.find(jobID);
  if (found == m_jobs.end()) return;
  ExportJob& j = *found;
  m_tasks.remove(jobID);
  runningExportByTab.modify([&](QHash<QString, ExportRunState>& running) {
    const auto it = running.find(j.tabID);
    if (it != running.end() && it->jobID == jobID) running.erase(it);
  });
  if (outcome.kind == ExportOutcome::Kind::cancelled || j.cancelRequested) {
    for (const QString& file : j.files) QFile::remove(file);
    if (j.pendingWorkbook) QFile::remove(*j.pendingWorkbook);
    outcome = ExportOutcome::cancelled();
  } else if (outcome.kind == ExportOutcome::Kind::failed) {
    if (j.pendingWorkbook) QFile::remove(*j.pendingWorkbook);
    notifyExportFailed(jobID, j.tabID, outcome.message);
  } else {
    if (j.pendingWorkbook) {
      // The user agreed to replace the chosen file when choosing it; it is replaced only now.
      if (::rename(QFile::encodeName(*j.pendingWorkbook).constData(), QFile::encodeName(j.scopedURL).constData()) == 0) {
        j.files.append(j.scopedURL);
      } else {
        outcome = ExportOutcome::failed(QStringLiteral("Couldn’t write the workbook: ") + errnoText(errno));
        QFile::remove(*j.pendingWorkbook);
      }
    }
    if (outcome.kind == ExportOutcome::Kind::done) {
      notifyExportDone(jobID, j.tabID, j.dir);
    } else {
      notifyExportFailed(jobID, j.tabID, outcome.message);
    }
  }
  ExportRecord record;
  const std::optional<SessionTab> tab = m_hooks.tab(j.tabID);
  record.id = jobID;
  record.name = tab ? tab->title : QFileInfo(j.dir).fileName();
  record.connection = m_hooks.connectionName(j.tabID);
  record.destination = j.dir;
  for (const QString& file : j.files) record.files.append({file, QFileInfo(file).fileName()});
  record.sourceLabel = QStringLiteral("From “") + record.name + QStringLiteral("”");
  record.outcome = outcome;
  record.at = wallDateTime(m_clock);
  exportHistory.modify([&](QList<ExportRecord>& history) {
    history.prepend(record);
    while (history.size() > kHistoryLimit) history.removeLast();
  });
  m_jobs.erase(found);
  if (m_ledger) {
    m_ledgerTasks.append(forgetExportNote(*m_ledger, jobID));
    m_ledgerTasks.removeIf([](const WendriftKit::Task<void>& task) { return task.isDone(); });
  }
}

void ExportService::notifyExportDone(const QString& jobID, const QString& tabID, const QString& dir) {
  AppNotification n;
  n.id = QStringLiteral("export-done-") + jobID;
  n.kind = AppNotification::Kind::exportDone;
  n.persistence = NotificationPersistence::durable;
  n.tabID = tabID;
  n.ref = dir;
  n.title = QStringLiteral("Export complete");
  n.subtitle = QStringLiteral("Saved to “") + QFileInfo(dir).fileName() + QStringLiteral("”");
  n.createdAt = wallDateTime(m_clock);
  n.actions = AppNotification::actionsFor(n.kind);
  if (m_hooks.post) m_hooks.post(n);
}

void ExportService::notifyExportFailed(const QString& jobID, const QString& tabID, const QString& message) {
  AppNotification n;
  n.id = QStringLiteral("export-fail-") + jobID;
  n.kind = AppNotification::Kind::exportFailed;
  n.persistence = NotificationPersistence::transient;
  n.tabID = tabID;
  n.ref = jobID;
  n.title = QStringLiteral("Export failed");
  n.subtitle = message;
  n.createdAt = wallDateTime(m_clock);
  if (m_hooks.post) m_hooks.post(n);
}

void ExportService::changeRunState(const QString& tabID, const std::function<void(ExportRunState&)>& change) {
  if (!runningExportByTab->contains(tabID)) return;
  runningExportByTab.modify([&](QHash<QString, ExportRunState>& running) {
    const auto it = running.find(tabID);
    if (it != running.end()) change(*it);
  });
}

ExportJob* ExportService::job(const QString& jobID) {
  const auto it = m_jobs.find(jobID);
  return it == m_jobs.end() ? nullptr : &*it;
}

}  // namespace Wendrift
