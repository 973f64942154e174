#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "settings/views/SettingsLogic.h"

namespace Wendrift {

class AppModel;

// The rows of one trash type, rebuilt from the model's lists when they change.
class TrashListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit TrashListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void setRows(QList<SettingsLogic::TrashRow> rows);
  const QList<SettingsLogic::TrashRow>& rows() const { return m_rows; }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<SettingsLogic::TrashRow> m_rows;
};

// The Trash section: the type pills (the highlight slides between them) over a card whose list
// shows the entries of the effective type in uniform 52-point rows, each with Restore and Delete.
// Restores act at once; deletions and emptying go through the confirmation prompter first. The
// picked type lives as long as the section's page (`filter`). Main thread only.
class TrashSection final : public QWidget {
  Q_OBJECT
 public:
  TrashSection(AppModel& model, std::optional<SettingsLogic::TrashType>& filter, QWidget* parent = nullptr);

  SettingsLogic::TrashType shownType() const;
  void pickType(SettingsLogic::TrashType type);
  // Asks to empty that type, then purges it through the model.
  void emptyTrash(SettingsLogic::TrashType type);
  // Asks, then purges the entry.
  void confirmPurge(const SettingsLogic::TrashPurge& purge);
  void restore(const SettingsLogic::TrashRow& row);
  QListView* list() const { return m_list; }
  TrashListModel* rows() const { return m_rows; }
  // Clicks on a row's pills, as a test sends them.
  void clickRow(int row, SettingsLogic::TrashRowHit hit);

 Q_SIGNALS:
  // The user picked a type: what the header's empty-trash button targets may have changed.
  void typePicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  SettingsLogic::TrashLists lists() const;
  QRectF pillRect(int index) const;

  AppModel& m_model;
  std::optional<SettingsLogic::TrashType>& m_filter;
  TrashListModel* m_rows;
  QListView* m_list;
  QWidget* m_card;
  QVariantAnimation m_slide;
  bool m_queued = false;
};

}  // namespace Wendrift
