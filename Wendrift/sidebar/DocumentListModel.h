#pragma once

#include <QAbstractListModel>
#include <QList>

#include "model/SessionTab.h"

namespace Wendrift {

class AppModel;

// The sidebar's document list as an item model over AppModel::nonEmptyDocumentTabs. Each change
// is diffed by tab id into removals, one move per displaced row and insertions, never a reset, so
// that the views' per-row state (an open rename) survives. Main thread only.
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
  AppModel& m_model;
  QList<SessionTab> m_tabs;
  bool m_queued = false;
};

}  // namespace Wendrift
