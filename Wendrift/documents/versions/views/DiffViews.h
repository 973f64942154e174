#pragma once

#include <QWidget>

#include <optional>

#include <WendriftKit/Task.h>

#include "documents/versions/DocumentDiff.h"

class QVBoxLayout;

namespace Wendrift {

class AppModel;
class DiffHeaderBar;

// What a comparison compares: the base version's id, "|", the cells identity of the tab's cells.
QString diffLoadKey(AppModel& model, const QString& tabID);
// The rows of a query tab's text: those of its first cell when that cell was added or modified.
QList<DiffRow> queryDiffRows(const std::optional<DocumentDiff>& diff, const QList<VersionCell>& cells);

// "Computing diff…" with a small spinner, while a comparison loads.
class DiffComputingPlaceholder : public QWidget {
  Q_OBJECT
 public:
  explicit DiffComputingPlaceholder(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int m_phase = 0;
};

// The base of both comparison views: a header bar, then content loaded in a task keyed by
// diffLoadKey. A changed key cancels the running load and starts another; a load writes its
// results only while its key is still the view's, so a superseded one never shows.
class DiffViewBase : public QWidget {
  Q_OBJECT
 public:
  DiffViewBase(AppModel& model, const QString& tabID, QWidget* parent);
  bool isLoaded() const { return m_loaded; }
  DiffHeaderBar* header() const { return m_header; }

 protected:
  // Computes what the view shows (main thread at start and end).
  virtual WendriftKit::Task<void> load(QString key) = 0;
  // Rebuilds the content below the header from what the last load gave.
  virtual void showContent() = 0;
  void startLoadIfNeeded();
  void finishLoad();
  QWidget* contentArea() const { return m_content; }
  QVBoxLayout* contentLayout() const { return m_contentLayout; }
  void clearContent();

  AppModel& m_model;
  QString m_tabID;
  QString m_key;
  bool m_loaded = false;

 private:
  void rebuild();
  DiffHeaderBar* m_header;
  QWidget* m_content;
  QVBoxLayout* m_contentLayout;
  WendriftKit::ScopedTask m_task;
  bool m_started = false;
};

// A query tab's comparison: the header, a rule and one line table of its text.
class QueryDiffView : public DiffViewBase {
  Q_OBJECT
 public:
  QueryDiffView(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  const QList<DiffRow>& rows() const { return m_rows; }

 protected:
  WendriftKit::Task<void> load(QString key) override;
  void showContent() override;

 private:
  QList<DiffRow> m_rows;
};

// A notebook's comparison: the header and one card per changed cell in document order, deleted
// base cells where they stood.
class NotebookDiffView : public DiffViewBase {
  Q_OBJECT
 public:
  NotebookDiffView(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  int cardCount() const;

 protected:
  WendriftKit::Task<void> load(QString key) override;
  void showContent() override;

 private:
  std::optional<QString> baseSource(std::int64_t ordinal) const;
  std::optional<DocumentDiff> m_diff;
  QMap<std::int64_t, QList<DiffRow>> m_rowsByOrdinal;
};

}  // namespace Wendrift
