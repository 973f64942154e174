#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "records/SessionTab.h"
#include "records/Profile.h"
#include "sidebar/SidebarDrag.h"
#include "ui/RoundedPanel.h"

class QAbstractButton;
class QHBoxLayout;
class QHelpEvent;
class QLabel;
class QLineEdit;
class QListView;
class QMouseEvent;
class QVBoxLayout;

namespace Wendrift {

class AppModel;
class AnchoredPopupController;
class CenteredPanelController;
class CreateNewMenu;
class DocumentListModel;
class WindowState;

// The sidebar of a window: the profile strip with its avatars and "+", the notifications bell,
// the navigation tiles, and the active profile's documents with the create-new button. Rows are
// chosen with a click, renamed after a second click within 0.3 s (or from their menu), dragged to
// a new place, and sent to the Trash after "Delete this tab?". Main thread only.
class SidebarView : public RoundedPanel {
  Q_OBJECT
 public:
  SidebarView(AppModel& model, WindowState& window, QWidget* parent = nullptr);
  ~SidebarView() override;

  DocumentListModel* documents() const { return m_documents; }
  QListView* list() const { return m_list; }
  const SidebarDrag& drag() const { return m_drag; }
  // Rename of one row: its persistent field over the row.
  void beginRename(const QString& tabID);
  void commitRename();
  void cancelRename();
  std::optional<QString> renamingID() const { return m_renaming; }
  QLineEdit* renameField() const { return m_renameField; }
  // The checkmark at the end of the row in rename; it commits.
  QAbstractButton* renameDoneButton() const { return m_renameDone; }
  // "Delete this tab?" for the tab; Return or "Delete" trashes it.
  void confirmTrash(const QString& tabID);
  bool isConfirmingTrash() const;
  void showCreateMenu(QWidget* anchor);
  QAbstractButton* newDocButton() const { return m_newDocButton; }
  CreateNewMenu* createMenu() const;
  void showRowMenu(const QString& tabID, QPoint globalPos);
  // The row's context menu: "Rename query", "Clone query", "Move to" / "Copy to" (only when
  // another profile can take the tab), "Delete"; an item without a title is a divider.
  struct RowMenuItem {
    QString title;
    QString symbol;
    std::function<void()> action;
    QList<RowMenuItem> submenu;
  };
  QList<RowMenuItem> rowMenuItems(const QString& tabID);
  // The hovered row's trash button ("Delete tab"), 18 × 18 at its trailing edge.
  static QRect trashButtonRect(const QRect& row);
  // A row's symbol and its tint by the tab's kind.
  static QString rowIconSymbol(TabKind kind);
  static QColor rowIconTint(TabKind kind);
  std::optional<QString> hoveredRowID() const;
  QString trashMessage(const QString& title) const;
  // The navigation tiles: Connections, Schema, Permissions, Queries, Settings. A tile is lit while
  // this window shows a page of its kind; pressing it opens that page, or closes it when lit.
  const QList<QAbstractButton*>& tiles() const { return m_tiles; }
  // The bell: the number of notifications, read at every redraw (the notifications store's count
  // unless a test replaces it), and its badge text: none under 1, the count under 100, else "99+".
  std::function<qsizetype()> notificationCount;
  QAbstractButton* bell() const { return m_bell; }
  // The top bar's "Hide sidebar" control calls this (the window's sidebar toggle).
  std::function<void()> onToggle;
  QAbstractButton* hideButton() const { return m_hideButton; }
  // "Profile limit reached", shown while the model's profile-limit flag is up; its OK clears it.
  bool showsProfileLimitNotice() const;
  QWidget* profileLimitNotice() const { return m_limitNoticeCard; }
  // The bell's popup: the notifications list, 360 wide.
  void showNotifications();
  AnchoredPopupController* notificationsPopup() const { return m_notificationsPopup; }
  static std::optional<QString> bellBadgeText(qsizetype count);
  // "bell", or "bell.badge" while there is anything to read.
  static QString bellSymbol(qsizetype count);
  // The profile strip: the profiles but the agents' one, most recently opened first (the
  // never-opened after them in stored order), how many get a circle in `width`, and whether the
  // rest overflow into the picker.
  struct StripFit {
    QList<Profile> ordered;
    std::optional<Profile> agentProfile;
    int visible = 0;
    bool overflow = false;
  };
  // The agents' profile has its capsule only while the MCP server is on.
  static StripFit fitStrip(const QList<Profile>& profiles, int width, bool mcpEnabled = true);
  QAbstractButton* switchProfileButton() const { return m_switchProfileButton; }
  QAbstractButton* agentProfileButton() const { return m_agentProfileButton; }
  QAbstractButton* addProfileButton() const { return m_addProfileButton; }
  // The picker of every profile but the agents' one, in stored order, searched by name.
  void showProfilePicker(QWidget* anchor);
  QWidget* profilePicker() const { return m_picker; }
  static QList<Profile> pickerProfiles(const QList<Profile>& profiles, const QString& search);
  bool showsPage(TabKind kind) const;
  void pressTile(TabKind kind, const QString& title);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The sidebar's sections, top to bottom, and what keeps them current.
  QWidget* buildTopBar();
  QHBoxLayout* buildTiles();
  QHBoxLayout* buildListHeader();
  QVBoxLayout* buildList();
  QHBoxLayout* buildNewDocumentArea();
  void buildStrip();
  void buildRenameField();
  void followChanges();
  void restyleHeader();
  void rebuildStrip();
  // The empty hint or the list, the count and the rename field over its row.
  void showRows();
  void placeRenameField();
  void clicked(const QString& tabID);
  // The list viewport's events: true for one the rows take. Pointer moves follow the hovered row
  // (whose trash button shows) and drag a pressed one; a release moves the dragged row or clicks.
  bool filterRowEvent(QEvent* event);
  void followHover(QEvent* event);
  void showTrashTip(QHelpEvent* help);
  bool pressRow(QMouseEvent* mouse);
  bool dragRow(QMouseEvent* mouse);
  bool releaseRow(QMouseEvent* mouse);
  void updateProfileLimitNotice();

  AppModel& m_model;
  WindowState& m_window;
  DocumentListModel* m_documents;
  QListView* m_list;
  QWidget* m_strip = nullptr;
  QLabel* m_profileName = nullptr;
  QLabel* m_count = nullptr;
  QLabel* m_emptyHint = nullptr;
  SidebarDrag m_drag;
  std::optional<QString> m_pressedID;
  std::optional<QString> m_hoveredID;
  QPointF m_pressPoint;
  bool m_dragging = false;
  std::optional<QString> m_renaming;
  QLineEdit* m_renameField = nullptr;
  QAbstractButton* m_renameDone = nullptr;
  std::optional<QString> m_lastClickID;
  std::chrono::nanoseconds m_lastClickAt{};
  CenteredPanelController* m_alerts;
  std::optional<QString> m_pendingTrash;
  QList<QAbstractButton*> m_tiles;
  QAbstractButton* m_bell = nullptr;
  QAbstractButton* m_hideButton = nullptr;
  QAbstractButton* m_newDocButton = nullptr;
  AnchoredPopupController* m_createMenu = nullptr;
  CenteredPanelController* m_limitNotice;
  QPointer<QWidget> m_limitNoticeCard;
  AnchoredPopupController* m_notificationsPopup = nullptr;
  QPointer<QAbstractButton> m_switchProfileButton;
  QPointer<QAbstractButton> m_agentProfileButton;
  QPointer<QAbstractButton> m_addProfileButton;
  QPointer<QWidget> m_picker;
  int m_fittedWidth = -1;
  // A redraw asked for already this turn: a profile switch removes and inserts every row and
  // changes the profiles, and each is drawn once, in its final state.
  bool m_rowsQueued = false;
  bool m_profilesQueued = false;
};

}  // namespace Wendrift
