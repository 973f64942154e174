#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "export/ExportRecords.h"
#include "export/ExportRunState.h"
#include "records/AppNotification.h"
#include "records/SessionTab.h"

namespace Wendrift {

class AnalysisEngine;
class AnalysisStore;
class DocumentStore;

// Exports of a tab's result tables to CSV files and Excel workbooks: what a tab can export and
// under which names, starting a job (the Excel limits, the file or folder panel), running it on
// the tab's run chain behind the tab's earlier runs, its progress, cancel and finishing, the
// notifications and the history of finished jobs.
//
// Files: the results engine writes each file as ".wendrift-<job id>-<n>.part" in the destination
// folder. A separate file is moved to its free name as soon as it is complete, never over
// anything (a taken name gets "-2", "-3" …, also when it was taken a moment before); a workbook is
// moved over the chosen path only by the finishing step, once the job is known not to be
// cancelled, so a cancelled or failed job leaves an existing file as it was.
//
// Leftovers: while a job runs, a note in the ledger folder (when one is set) names its destination
// folder, so that the temporary files of a job the process did not live to finish are swept at the
// next launch: exactly ".wendrift-<that job's id>-<n>.part", nothing else in the folder. The backup
// save notes its temporary file in the same ledger.
//
// Threads: main thread, except the engine's writes, which run on the engine's executor and reach
// the job only through its lock-guarded relay and cancel flag, and the ledger's files, on the pool.
class ExportService final : public QObject {
 public:
  // What the service needs of the tabs and the notifications.
  struct Hooks {
    std::function<std::optional<SessionTab>(const QString& tabID)> tab;
    // The tab's profile's name; empty when it belongs to none.
    std::function<QString(const QString& tabID)> profileName;
    // The name of the connection the tab uses; none when it has none.
    std::function<std::optional<QString>(const QString& tabID)> connectionName;
    std::function<void(const AppNotification&)> post;
  };

  static constexpr int kHistoryLimit = 200;
  static constexpr std::chrono::milliseconds kProgressPeriod{150};

  ExportService(DocumentStore& documents, AnalysisStore& engines, WendriftKit::Clock& clock, Hooks hooks);
  ~ExportService() override;

  // Progress of the export running for each tab; while a tab has an entry its documents start no runs.
  WendriftKit::Observable<QHash<QString, ExportRunState>> runningExportByTab;
  // True while an export of the tab runs or is being cancelled; such a tab starts no run.
  bool hasRunningExport(const QString& tabID) const { return runningExportByTab->contains(tabID); }
  // The tab whose export sheet shows; none when no export sheet shows.
  WendriftKit::Observable<std::optional<QString>> exportSheetTabID;

  // Present while the export limit modal is to be shown; its OK sets it back to none.
  WendriftKit::Observable<std::optional<QList<ExportLimitItem>>> exportLimitAlert;
  // Finished jobs, newest first, at most kHistoryLimit; in memory only.
  WendriftKit::Observable<QList<ExportRecord>> exportHistory;

  // ---- Exportable results and naming ----
  QList<ExportableResult> exportableResults(const QString& tabID) const;
  bool hasExportableResults(const QString& tabID) const;
  QString exportBaseName(const QString& tabID) const;

  // ---- Jobs ----
  // Checks the Excel limits (setting exportLimitAlert instead of starting), asks for the workbook
  // file or the folder, creates the job and the tab's run state and starts its task. Ends with
  // the job id, or none when nothing was started.
  WendriftKit::Task<std::optional<QString>> startExport(QString tabID, QList<ExportChoice> choices,
                                                        ExportFormat format, ExcelLayout layout);
  // Marks the job cancelled; interrupts its statement only while that runs. Nothing for an
  // unknown or finished job.
  void cancelExport(const QString& jobID);

  const QHash<QString, ExportJob>& exportJobs() const { return m_jobs; }

  // The panels, through the platform's prompter.
  static WendriftKit::Task<std::optional<QString>> chooseExportFile(QString name);
  static WendriftKit::Task<std::optional<QString>> chooseExportFolder();

  // The temporary file of a job's n-th file (from 1) in `dir`.
  static QString partialPath(const QString& dir, const QString& jobID, int n);

  // ---- Leftovers ----
  // The folder of the running jobs' notes; none (the default) keeps no notes and sweeps nothing.
  // Set it before the first job.
  void setLeftoverLedger(std::optional<QString> folder) { m_ledger = std::move(folder); }
  const std::optional<QString>& leftoverLedger() const { return m_ledger; }
  // The note that a job's temporary files (`partialPath`) may be left in `dir`, written whole
  // before the first of them; and its removal once none is left. Other writers of temporary files
  // beside the user's (the backup save) note theirs the same way, under an id of their own, and
  // the sweep takes them too. Blocking; the pool. A note that can't be written only means no sweep.
  static void noteLeftovers(const QString& ledger, const QString& jobID, const QString& dir);
  static void forgetLeftovers(const QString& ledger, const QString& jobID);
  // A fresh id for `noteLeftovers`.
  static QString newLeftoverID();
  // Removes the temporary files of every noted job that is not running here, then its note. A
  // file that can't be removed is left, and so is its note, for the next launch. Never fails.
  WendriftKit::Task<void> sweepLeftovers();
  // The same, kept here; the launch starts it.
  void startLeftoverSweep() { m_ledgerTasks.append(sweepLeftovers()); }

 private:
  using EnginePtr = std::shared_ptr<AnalysisEngine>;
  using Body = std::function<WendriftKit::Task<ExportOutcome>(EnginePtr)>;

  struct Launch {
    QString jobID;
    QString tabID;
    QList<ExportChoice> choices;
    ExportFormat format = ExportFormat::csv;
    bool oneWorkbook = false;
    QString dir;
  };

  static WendriftKit::Task<void> runJob(QPointer<ExportService> self, Launch launch,
                                        WendriftKit::Continuation<void> started);
  WendriftKit::Task<ExportOutcome> launchExportJob(Launch launch);
  static WendriftKit::Task<void> runExportBody(QPointer<ExportService> self, QString tabID,
                                               std::shared_ptr<ExportOutcome> outcome, Body body);
  static WendriftKit::Task<void> progressPump(QPointer<ExportService> self, std::shared_ptr<ExportProgressRelay> relay,
                                              QString tabID, EnginePtr engine, std::shared_ptr<ExportCancelFlag> flag);
  WendriftKit::Task<ExportOutcome> exportWorkbook(EnginePtr engine, Launch launch,
                                                  std::function<void(std::int64_t, std::int64_t)> progress,
                                                  std::shared_ptr<ExportCancelFlag> flag);
  WendriftKit::Task<ExportOutcome> exportSeparateFiles(EnginePtr engine, Launch launch,
                                                       std::shared_ptr<ExportProgressRelay> relay,
                                                       std::function<void(std::int64_t, std::int64_t)> progress,
                                                       std::shared_ptr<ExportCancelFlag> flag);
  void finishExportJob(const QString& jobID, ExportOutcome outcome);
  void notifyExportDone(const QString& jobID, const QString& tabID, const QString& dir);
  void notifyExportFailed(const QString& jobID, const QString& tabID, const QString& message);
  // Changes the tab's run state, when it has one.
  void changeRunState(const QString& tabID, const std::function<void(ExportRunState&)>& change);
  ExportJob* job(const QString& jobID);

  DocumentStore& m_documents;
  AnalysisStore& m_engines;
  WendriftKit::Clock& m_clock;
  Hooks m_hooks;
  std::optional<QString> m_ledger;
  // The launch's sweep and the removals of finished jobs' notes, kept until done.
  QList<WendriftKit::Task<void>> m_ledgerTasks;
  QHash<QString, ExportJob> m_jobs;
  QHash<QString, WendriftKit::Task<void>> m_tasks;
};

}  // namespace Wendrift
