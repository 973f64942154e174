#pragma once

#include <QSet>
#include <QWidget>

#include <WendriftKit/Task.h>

#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace Wendrift {

class AppModel;
struct DBMemoryRow;
struct EvictionEntry;

// The results engines' memory and temporary disk: two panels with figure, limit, gauge and
// history chart, one row per tab with its own Clear, "Clear all", and the recent evictions.
// Main thread only.
class MemoryView : public QWidget {
  Q_OBJECT
 public:
  explicit MemoryView(AppModel& model, QWidget* parent = nullptr);

  // The tab's Clear: stops its runs and queries, closes its engines (the file stays) and
  // refreshes the figures. The task ends when that is done.
  WendriftKit::Task<void> clearTab(QString tabID);
  WendriftKit::Task<void> clearAll();
  bool isClearing(const QString& tabID) const { return m_terminatingAll || m_terminating.contains(tabID); }
  bool clearAllEnabled() const { return !m_terminatingAll && m_terminating.isEmpty(); }
  // The byte texts a tab row shows (memory, temp disk); empty for a tab without a row.
  QStringList rowTexts(const QString& tabID) const;
  // The panels' figure texts: "<figure>" and "/ <limit>".
  QString memoryFigureText() const;
  QString memoryLimitText() const;
  // The memory chart's reference label; empty without a line.
  QString memoryLineLabel() const;

 private:
  void rebuild();
  // Its parts under the banner and the two panels.
  QHBoxLayout* resultsHeader(bool hasRows, QWidget* body);
  QWidget* tabRow(const DBMemoryRow& row, double denominator, QWidget* body);
  void addEvictions(const QList<EvictionEntry>& evictions, QWidget* body);
  QWidget* panel(bool memory);
  AppModel& m_model;
  QSet<QString> m_terminating;
  bool m_terminatingAll = false;
  QVBoxLayout* m_column;
  QList<WendriftKit::Task<void>> m_tasks;
  bool m_rebuildQueued = false;
};

}  // namespace Wendrift
