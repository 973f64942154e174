#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "records/AppNotification.h"
#include "records/Profile.h"

class QAbstractButton;
class QLabel;
class QListView;

namespace Wendrift {

class AppModel;
struct Palette;

// ---- What a row shows, worked out when the rows are built ----

// "just now" below a minute (and for a time in the future), then whole minutes, hours, days.
QString relativeTime(double elapsedSeconds);
QString notificationSymbolName(AppNotification::Kind kind);
QColor notificationTint(AppNotification::Kind kind, const Palette& palette, const QColor& highlight);

// The document a row concerns: its label ("Notebook" or "Query" for an empty title) and, when
// found, the profile that holds it.
struct NotificationTabContext {
  QString label;
  std::optional<Profile> profile;
};
std::optional<NotificationTabContext> notificationTabContext(const AppModel& model, const AppNotification& n);

struct NotificationListRow {
  AppNotification notification;
  std::optional<NotificationTabContext> context;
  QString age;
};

// Where a row's parts lie in a row `width` wide whose top-left is the origin (the gap below a
// row is not part of it). Text heights follow the fonts at the theme's scale.
struct NotificationListRowGeometry {
  QRectF icon;
  QRectF title;
  QRectF subtitle;  // empty without a subtitle
  QRectF context;   // empty without a tab context
  QList<QRectF> actions;
  QRectF age;
  QRectF dot;
  double height = 0;
};
NotificationListRowGeometry layoutNotificationRow(const NotificationListRow& row, double width);
// The action under `point`, or -1.
int notificationActionAt(const NotificationListRowGeometry& geometry, QPointF point);

// The rows of the list, newest first.
class NotificationListRowsModel : public QAbstractListModel {
 public:
  explicit NotificationListRowsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void setRows(QList<NotificationListRow> rows);
  const QList<NotificationListRow>& rows() const { return m_rows; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The row's height at `width`, laid out once per row and width.
  double rowHeight(int row, double width) const;

 private:
  QList<NotificationListRow> m_rows;
  mutable QList<double> m_heights;  // negative: not laid out yet
  mutable double m_heightsWidth = -1;
};

// The in-app list of notifications: in the sidebar's popup a header with "Mark all read", then
// the rows (at most 420 high there, scrolling), or "You're all caught up.". A click on a row
// opens its target and then calls `onClose`; a click on an action button runs that action only.
// Main thread only.
class NotificationsListView : public QWidget {
  Q_OBJECT
 public:
  NotificationsListView(AppModel& model, bool inPopover, std::function<void()> onClose, QWidget* parent = nullptr);

  QListView* list() const { return m_list; }
  QAbstractButton* markAllRead() const { return m_markAllRead; }
  QLabel* emptyLabel() const { return m_empty; }
  const NotificationListRowsModel& rows() const { return *m_rows; }
  // What a click at `point` (in the row's own coordinates) on row `row` does.
  void clickRow(int row, QPointF point);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void perform(const NotificationAction& action, const AppNotification& n);

  AppModel& m_model;
  bool m_inPopover;
  std::function<void()> m_onClose;
  QLabel* m_title = nullptr;
  QAbstractButton* m_markAllRead = nullptr;
  QWidget* m_divider = nullptr;
  QListView* m_list = nullptr;
  QLabel* m_empty = nullptr;
  NotificationListRowsModel* m_rows = nullptr;
  bool m_queued = false;
};

}  // namespace Wendrift
