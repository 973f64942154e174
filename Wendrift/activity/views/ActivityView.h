#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include <WendriftKit/Debouncer.h>
#include <WendriftKit/Task.h>

#include "activity/ActivityItems.h"
#include "activity/views/ActivityRows.h"

class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QHBoxLayout;

namespace Wendrift {

class AnchoredPopupController;
class AppModel;
class BoundedScroll;
class ClockedSpring;

// The page of an activity tab: Queries (the filter bar over the run lists), Memory and Storage.
// It owns the filter state, debounces the search on the model's clock and takes the connection
// another page hands it through `pendingActivityConnection`. Main thread only.
class ActivityView : public QWidget {
  Q_OBJECT
 public:
  enum class Section { activity, memory, storage };
  enum class FilterMenu { origin, date };
  static constexpr auto kSearchDelay = std::chrono::milliseconds(150);
  // The expansion's spring: response in seconds and damping fraction.
  static constexpr double kExpansionResponse = 0.16;
  static constexpr double kExpansionDamping = 0.85;

  explicit ActivityView(AppModel& model, QWidget* parent = nullptr);
  ~ActivityView() override;

  Section section() const { return m_section; }
  void setSection(Section section);
  QString search() const { return m_search; }
  QString debouncedSearch() const { return m_debouncedSearch; }
  void setSearch(const QString& text);
  const QList<ActivitySearchFacet>& facets() const { return m_facets; }
  void addFacet(const ActivitySearchFacet& facet);
  void removeFacet(const ActivitySearchFacet& facet);
  void clearAll();
  // Return in the field: the first suggestion, when there is one.
  void acceptFirstSuggestion();
  const QSet<OriginFilter>& originFilters() const { return m_originFilters; }
  void toggleOrigin(OriginFilter filter);
  void clearOrigins();
  DateRange dateRange() const { return m_dateRange; }
  void selectDateRange(DateRange range);
  // Expands or collapses a run's card with a spring that turns its chevron and grows or shrinks
  // its details; a collapse keeps the panel until the card has closed.
  void toggleExpansion(const QString& itemID);
  // How far that run's card is open: 0 collapsed … 1 expanded (a spring overshoots a little).
  double expansion(const QString& itemID) const;
  // The card's chevron: 0 degrees collapsed, 90 expanded.
  double chevronAngle(const QString& itemID) const { return 90 * expansion(itemID); }
  void openMenu(FilterMenu menu);

  // What the lists show, newest first, after every filter.
  QList<ActivityItem> filteredItems() const;
  // The suggestions of the live search text from the candidates at hand. Candidates are kept per
  // log revision, schema stamp and profiles; when those moved on, new ones are built on the pool
  // and the overlay follows once they arrive, so a keystroke never waits for them.
  QList<ActivitySearchFacet> searchSuggestions();
  // How many times the suggestion candidates were built, and whether a build is under way.
  int candidateBuilds() const { return m_candidates.builds; }
  bool buildingCandidates() const { return m_candidates.building; }
  ActivityItem item(const SessionActivity& session) const;
  QStringList touchedTables(const SessionActivity& session) const;
  // How many times the debounced search has changed (a test's count of filter passes).
  int debouncedChanges() const { return m_debouncedChanges; }
  ActivityRowsModel& rowsModel() const { return *m_rows; }
  QListView* list() const { return m_list; }
  QLineEdit* searchField() const { return m_field; }
  QWidget* suggestionsOverlay() const { return m_suggestions; }
  // The open filter menu's panel, or null.
  QWidget* openPopup() const;
  // Presses at `point` of the list's viewport, as a click does.
  void clickList(const QPoint& point);
  // The help text at `point` of the list's viewport; empty where there is none.
  QString helpText(const QPoint& point) const;
  // Whether no profile holds the run's tab any more (or it had none): its open button does nothing.
  bool sourceMissing(const ActivityItem& item) const;
  // Scrolls the statement panel of the expanded card under `point` by `delta` pixels (positive
  // scrolls back up); false when there is none or it is at that end already.
  bool scrollDetails(const QPoint& point, double delta);
  double detailScroll(const QString& sessionID) const;
  // The statement panel of that run's expanded card, or null.
  BoundedScroll* panelOf(const QString& sessionID) const;
  // Whether the run's card says "Stopping…": its Stop was pressed and it has not ended.
  bool showsStopping(const QString& sessionID) const;
  // Whether that statement's copy button says "Copied" now.
  bool showsCopied(const QString& sessionID, int statement) const;
  // How many times the lists were refreshed (a test's count of refresh passes).
  int refreshes() const { return m_refreshes; }
  // Rebuilds the rows now instead of at the next turn.
  void refreshNow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildHeader(QWidget* header);
  QWidget* buildQueries();
  void scheduleRefresh();
  void refresh();
  // What regroups the lists when it changes.
  struct RefreshKey {
    QString search;
    QSet<OriginFilter> origins;
    QList<ActivitySearchFacet> facets;
    DateRange range = DateRange::month;
    QSet<QString> toggled;
    bool operator==(const RefreshKey&) const = default;
  };
  RefreshKey refreshKey() const;
  // Brings the items up to the log's revision, redoing only the sessions it names; the ids
  // redone, or nullopt when every item was made anew. Open cards that stay put wait for their
  // repaint instead (m_staleItems).
  std::optional<QSet<QString>> syncItems() const;
  void rebuildAllItems();
  // The items every filter keeps, in the given order.
  QList<ActivityItem> keptItems(const QList<ActivityItem>& items, const QHash<QString, QString>* haystacks) const;
  // Replaces the cards of the changed sessions where they stand; false when the lists must regroup.
  bool refreshInPlace(const QSet<QString>& changed);
  // Takes a change of the log into the stale cards when every run it touches can wait for its
  // card's repaint: a run streaming statements then costs no refresh per event.
  bool absorbIntoCardRepaint();
  // Whether a change of that open, collapsed run can wait for its card's next repaint.
  bool waitsForRepaint(const QString& id) const;
  // Makes the waiting items again; their ids.
  QSet<QString> freshenStaleItems() const;
  void scheduleCardRepaint();
  static constexpr auto kFullRefreshInterval = std::chrono::milliseconds(1000);
  void refreshBar();
  void refreshSuggestions();
  void consumePendingConnection();
  void cancelRun(const SessionActivity& session) const;
  QWidget* menuContent(FilterMenu menu);
  void tickElapsed();
  // Gives every expanded card shown its statement panel, holding the run's statements now.
  void syncPanels();
  // Puts a new statement panel on that card row.
  BoundedScroll* makePanel(const QString& sessionID, const QModelIndex& index);
  BoundedScroll* panelAt(const QPoint& point) const;
  // The card row of that run, in whichever group it stands.
  QModelIndex cardIndexOf(const QString& sessionID) const;
  void updatePanels() const;
  // A frame of a card's expansion spring: the row takes its new height; at rest closed, the
  // panel goes.
  void expansionStepped(const QString& itemID);
  void copyStatement(const QString& sessionID, int statement, const QString& sql);
  // The cached tables of the first saved connection of that name; null without a schema.
  const QList<SchemaTable>* tablesOf(const QString& connectionName) const;

  AppModel& m_model;
  Section m_section = Section::activity;
  QString m_search;
  QString m_debouncedSearch;
  QSet<OriginFilter> m_originFilters;
  QList<ActivitySearchFacet> m_facets;
  DateRange m_dateRange = DateRange::month;
  std::optional<FilterMenu> m_openMenu;
  QSet<QString> m_toggled;
  // The expansion springs of the cards toggled so far, by session id (children of the view).
  QHash<QString, ClockedSpring*> m_expansion;
  bool m_showSuggestions = false;
  int m_debouncedChanges = 0;
  int m_refreshes = 0;
  bool m_refreshQueued = false;

  mutable ActivitySearchCache m_searchCache;
  const ActivityFilters::Candidates& suggestionCandidates();
  struct CandidateKey {
    std::int64_t revision = -1;
    std::int64_t schemaStamp = -1;
    int profilesGeneration = -1;
    bool operator==(const CandidateKey&) const = default;
  };
  struct CandidateInputs;
  WendriftKit::Task<void> buildCandidates(CandidateKey key, std::shared_ptr<const CandidateInputs> inputs);
  struct CandidateCache {
    CandidateKey key;
    int builds = 0;
    bool building = false;
    ActivityFilters::Candidates candidates;
  };
  CandidateCache m_candidates;
  std::optional<WendriftKit::Task<void>> m_candidateTask;
  int m_profilesGeneration = 0;
  // Items per session id as of m_itemsRevision (-1: none made yet).
  mutable QHash<QString, ActivityItem> m_items;
  mutable std::int64_t m_itemsRevision = -1;
  // Runs whose item waits for the next repaint of their card (see waitsForRepaint).
  mutable QSet<QString> m_staleItems;
  RefreshKey m_lastKey;
  QDateTime m_lastFullRefresh;
  // Touched tables per (session id, statement count, schema stamp).
  struct TouchedEntry {
    qsizetype count = -1;
    std::int64_t stamp = -1;
    QStringList tables;
  };
  mutable QHash<QString, TouchedEntry> m_touched;

  QStackedWidget* m_stack = nullptr;
  QList<QPushButton*> m_tabs;
  QWidget* m_memoryPage = nullptr;
  QWidget* m_chips = nullptr;
  QHBoxLayout* m_chipLayout = nullptr;
  QLineEdit* m_field = nullptr;
  QPushButton* m_clear = nullptr;
  QPushButton* m_originChip = nullptr;
  QPushButton* m_dateChip = nullptr;
  QWidget* m_suggestions = nullptr;
  QListView* m_list = nullptr;
  ActivityRowsModel* m_rows = nullptr;
  std::unique_ptr<AnchoredPopupController> m_popup;
  std::unique_ptr<WendriftKit::Debouncer> m_debounce;
  std::unique_ptr<WendriftKit::Debouncer> m_elapsed;
  // Repaints the open cards changed in place at most every kOpenCardRepaint, as the elapsed time
  // does: a run streaming statements would otherwise repaint its card on each one.
  static constexpr auto kOpenCardRepaint = std::chrono::milliseconds(100);
  std::unique_ptr<WendriftKit::Debouncer> m_openCardPaint;
  std::unique_ptr<ActivityDetailState> m_detail;
  std::unique_ptr<WendriftKit::Debouncer> m_copiedReset;
};

}  // namespace Wendrift
