#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QListView>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "settings/views/SettingsLogic.h"

namespace Wendrift {

class AppModel;
class TrashPillBar;
class TrashPillStrip;

// The rows of one trash type over the lists it was given; a row's texts are derived when it is
// read, so a long trash costs only the rows on screen.
class TrashListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit TrashListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void setRows(SettingsLogic::TrashType type, const SettingsLogic::TrashLists& lists, const QDateTime& now);
  SettingsLogic::TrashRow row(int index) const;
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_sources.size()); }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  SettingsLogic::TrashType m_type = SettingsLogic::TrashType::profiles;
  // Shared copies of the model's lists (TrashLists only refers to lists).
  QList<TrashedProfile> m_profiles;
  QList<TrashedConnection> m_connections;
  QList<TrashedTab> m_tabs;
  QDateTime m_now;
  QList<int> m_sources;
};

// The Trash section: the type pills (the highlight slides between them; the strip scrolls
// sideways when narrow) over a card whose list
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
  // The pills' strip, which scrolls sideways (without scroll bars) when the page is narrower.
  QWidget* pillStrip() const;
  // How far the strip is scrolled sideways, and its furthest.
  int pillScroll() const;
  int pillScrollMaximum() const;
  // A pill's box in the strip's own coordinates.
  QRectF pillRect(int index) const;
  TrashListModel* rows() const { return m_rows; }
  // Clicks on a row's pills, as a test sends them.
  void clickRow(int row, SettingsLogic::TrashRowHit hit);

 Q_SIGNALS:
  // The user picked a type: what the header's empty-trash button targets may have changed.
  void typePicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TrashPillBar;
  friend class TrashPillStrip;
  void refresh();
  SettingsLogic::TrashLists lists() const;
  void paintPills(QPainter& p) const;
  void fitListHeight();

  AppModel& m_model;
  std::optional<SettingsLogic::TrashType>& m_filter;
  TrashListModel* m_rows;
  QListView* m_list;
  QWidget* m_card;
  TrashPillStrip* m_pillStrip;
  TrashPillBar* m_pillBar;
  QVariantAnimation m_slide;
  bool m_queued = false;
  SettingsLogic::TrashCounts m_counts{};  // kept by refresh(), read by the pill bar
};

}  // namespace Wendrift
