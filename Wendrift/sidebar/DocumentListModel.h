#pragma once

#include <QAbstractListModel>
#include <QList>

#include <cstdint>
#include <vector>

#include "records/SessionTab.h"
#include "records/TabMove.h"

namespace Wendrift {

class AppModel;

// The sidebar's document list as an item model over AppModel::nonEmptyDocumentTabs. Each change
// is diffed by tab id into removals, one move per displaced row and insertions, never a reset, so
// that the views' per-row state (an open rename) survives. The usual changes (one row moved,
// added or removed, a rename, another profile's list) are found in one pass over the model's list
// without copying it. A reorder that comes described as its TabMove is taken at once as that one
// move, without a pass over the rows, when the rows were in line just before it. Main thread only.
class DocumentListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { TabIDRole = Qt::UserRole + 1, KindRole };
  explicit DocumentListModel(AppModel& model, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<SessionTab>& tabs() const { return m_tabs; }
  QStringList tabIDs() const;
  int rowOf(const QString& tabID) const;
  // Brings the rows in line with the model now (the model's changes do so one turn later).
  void sync();
  // Applies a new list by diffing it against the shown one.
  void apply(const QList<SessionTab>& next);

 private:
  void queueSync();
  // Takes a reorder as its one row move when the rows were in line with the list before it and
  // every tab is listed; false (nothing done) otherwise, for a sync to diff.
  bool takeMove(const TabMove& move);
  // One move, one insertion or one removal turning the shown rows into the listed ones, when the
  // difference is that; false (nothing done) otherwise.
  bool applySingleChange(const QList<SessionTab>& source);
  // The same for one move when every tab is listed, in one pass that also finds the rows whose
  // texts changed: the rows then take the model's list itself (shared, not copied or shifted).
  bool applyMoveTakingList(const QList<SessionTab>& source);
  // Takes over the listed rows' texts where they differ (rows already in the listed order).
  void applyDataChanges(const QList<SessionTab>& source);
  const SessionTab& listed(const QList<SessionTab>& source, qsizetype row) const {
    return source.at(m_listed[size_t(row)]);
  }

  AppModel& m_model;
  QList<SessionTab> m_tabs;
  QString m_profileID;
  // The positions in the active profile's list of the tabs the sidebar lists, kept between syncs
  // so that a sync allocates nothing.
  std::vector<qsizetype> m_listed;
  // The model's count of tab changes when the rows last followed its list.
  std::uint64_t m_inLineAt = 0;
  bool m_queued = false;
};

}  // namespace Wendrift
