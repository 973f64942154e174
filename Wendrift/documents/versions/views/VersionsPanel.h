#pragma once

#include <QAbstractButton>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <WendriftKit/Task.h>

#include "records/DocumentVersion.h"

namespace WendriftKit {
class Debouncer;
}

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace Wendrift {

class AppModel;
class CharCountBadge;

// The second line of a version row: "yesterday", a short relative phrase for today ("5 min.
// ago"), else the abbreviated month and the day in the current locale. Days are local days.
QString relativeVersionDate(const QDateTime& createdAt, const QDateTime& now = QDateTime::currentDateTime());

// One version in the panel's list: marker (filled for the base), "vN", message and date, "Restore"
// unless it is the clean base, and a trash button shown while the pointer is over the row.
class VersionRowView : public QAbstractButton {
  Q_OBJECT
 public:
  VersionRowView(const DocumentVersion& version, bool isLatest, bool isCurrentClean, std::function<void()> onRestore,
                 std::function<void()> onDelete, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {320, 44}; }
  const DocumentVersion& version() const { return m_version; }
  bool isLatest() const { return m_isLatest; }
  bool isCurrentClean() const { return m_isCurrentClean; }
  bool hovering() const { return m_hovering; }
  QAbstractButton* trashButton() const { return m_trash; }
  void setHovering(bool hovering);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  DocumentVersion m_version;
  bool m_isLatest;
  bool m_isCurrentClean;
  bool m_hovering = false;
  QAbstractButton* m_trash;
};

// The versions section of a tab: status line, message field with Reset and Commit, and the list
// of versions newest first. Every action that loses work asks first, one question at a time.
class VersionsPanel : public QWidget {
  Q_OBJECT
 public:
  enum class PendingKind { restore, remove, reset };
  struct PendingAction {
    PendingKind kind;
    DocumentVersion version;
  };

  VersionsPanel(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  ~VersionsPanel() override;

  bool canCommit() const;
  bool canReset() const;
  QString statusText() const;
  // The summary while there are uncommitted changes: "3 additions, 1 deletion · 1 chart changed
  // since v2", or "Uncommitted changes since v2".
  QString uncommittedSummary(std::int64_t additions, std::int64_t deletions, std::int64_t baseNumber) const;
  void commit();
  // Asks to discard the uncommitted changes (a restore of the base version).
  void requestReset();
  void rowRestore(const DocumentVersion& version, bool isCurrentClean);
  void rowDelete(const DocumentVersion& version);
  const std::optional<PendingAction>& pending() const { return m_pending; }
  QLineEdit* messageField() const { return m_field; }
  QList<VersionRowView*> rows() const;
  QAbstractButton* resetButton() const { return m_reset; }

  // The message as the field keeps it: line breaks and tabs dropped, at most 256 characters.
  static QString cleanedMessage(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setPending(PendingAction action);
  void refresh();
  // An edit's refresh: at once while in sight, else when the panel shows.
  void refreshForEdit();
  void rebuildRows();
  void scheduleCountsRefresh();
  AppModel& m_model;
  QString m_tabID;
  std::optional<PendingAction> m_pending;
  QLineEdit* m_field;
  CharCountBadge* m_badge;
  QAbstractButton* m_reset;
  QAbstractButton* m_commit;
  QWidget* m_list;
  QVBoxLayout* m_listLayout;
  QLabel* m_empty;
  QList<QPointer<VersionRowView>> m_rows;
  std::optional<QString> m_refreshedBase;
  std::int64_t m_refreshedRevision = -1;
  bool m_stale = false;
  WendriftKit::ScopedTask m_baseRefresh;
  WendriftKit::ScopedTask m_revisionRefresh;
  std::unique_ptr<WendriftKit::Debouncer> m_revisionPause;  // made at the first edit
};

}  // namespace Wendrift
