#pragma once

#include <QAbstractListModel>
#include <QLocale>
#include <QWidget>

#include <functional>

#include "records/SessionTab.h"
#include "records/Profile.h"

class QLabel;
class QListView;
class QLineEdit;

namespace Wendrift {

class AppModel;
class WindowState;

// One tab found by the search palette, with the profile that holds it (copies).
struct GlobalSearchHit {
  Profile profile;
  SessionTab tab;
};

// The form titles and queries are compared in: NFC, then full case folding (the Turkic dotted and
// dotless i under Turkish and Azerbaijani), so that accents must match and case never does.
QString searchFoldedText(const QString& text, const QLocale& locale);

// The palette's hits for `query` (trimmed of spaces and tabs): every notebook tab and every query
// tab whose document has cells, profile by profile in model order, whose title holds the folded
// query; an empty query keeps them all. Other tab kinds are never hits.
QList<GlobalSearchHit> globalSearchHits(const AppModel& model, const QString& query,
                                        const QLocale& locale = QLocale());

// The hit list as the palette's list view reads it. Main thread only.
class GlobalSearchHitModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { titleRole = Qt::UserRole + 1, kindRole, profileNameRole, accentRole, currentRole, tabIDRole };
  explicit GlobalSearchHitModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  // Replaces the hits; `currentTabID` marks the hit that is the window's own tab.
  void setHits(QList<GlobalSearchHit> hits, const QString& currentTabID);
  const QList<GlobalSearchHit>& hits() const { return m_hits; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  QList<GlobalSearchHit> m_hits;
  QString m_currentTabID;
};

// The keyboard jump list over the document tabs of every profile: a search field over the hits,
// which follow the model while it is open. Up and Down move the selection, Return or a click
// opens the hit (switching profile first when it is another) and dismisses. Main thread only.
class GlobalSearchPalette : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 560;
  GlobalSearchPalette(AppModel& model, WindowState* window, std::function<void()> dismiss, QWidget* parent = nullptr);

  QLineEdit* field() const { return m_field; }
  QListView* list() const { return m_list; }
  QLabel* emptyLabel() const { return m_empty; }
  GlobalSearchHitModel* hitModel() const { return m_hits; }
  // The selected index capped to the list: what is drawn selected and what the keys start from.
  int effectiveSelection() const;
  void open(const GlobalSearchHit& hit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void setSelected(int index);
  void restyle();

  AppModel& m_model;
  WindowState* m_window;
  std::function<void()> m_dismiss;
  QLineEdit* m_field;
  QLabel* m_escHint;
  QWidget* m_rule;
  QListView* m_list;
  QLabel* m_empty;
  GlobalSearchHitModel* m_hits;
  int m_selected = 0;
};

}  // namespace Wendrift
