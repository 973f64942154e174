#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "activity/ActivityItems.h"

namespace Wendrift {

// One row of the run lists: a group header, the idle card, a run card or the empty line.
struct ActivityRow {
  enum class Kind { header, idle, card, empty };
  Kind kind = Kind::header;
  // "header-active", "idle", "active-<id>", "queued-<id>", "done-<id>", "empty".
  QString id;
  QString text;  // header title or empty line
  qsizetype count = 0;
  bool expanded = false;
  ActivityItem item;
};

// What the page keeps of its expanded cards between paints: how far each statement panel is
// scrolled, and which statement's "Copy SQL" shows "Copied" for now.
struct ActivityDetailState {
  QHash<QString, double> scroll;  // session id → offset into its panel
  QString copiedSession;
  int copiedStatement = -1;
  // Runs whose Stop was pressed; their cards say "Stopping…" until the run ends.
  QSet<QString> stopping;
};

namespace ActivityRowText {

// The rows of the three groups: Active (idle card when none), Queued only when any, Complete
// (the empty line when none: "No activity yet." with no session at all).
QList<ActivityRow> rows(const ActivityFilters::Partition& parts, bool logHasSessions, const QSet<QString>& toggled);
// Whether two rows draw alike: done cards by DoneRowKey only, others by what they show.
bool drawsAlike(const ActivityRow& a, const ActivityRow& b);
// The statements' SQL joined by ";\n".
QString sessionSQL(const SessionActivity& session);
// The id of the item's card row: its group's prefix and the session id.
QString cardRowID(const ActivityItem& item);
QString copyLabel(const SessionActivity& session);
// "All runs", the one chosen origin's short label, or "N origins".
QString originMenuTitle(const QSet<OriginFilter>& chosen);
QString originShortLabel(OriginFilter filter);
QString originIcon(OriginFilter filter);
// The start of a statement's SQL for its preview: at most kPreviewLines lines (split at line
// feeds, empty ones kept), then at most kPreviewCharacters characters.
inline constexpr int kPreviewLines = 10;
inline constexpr qsizetype kPreviewCharacters = 1000;
QString sqlPreview(const QString& sql);
// Whether the preview leaves part of the SQL out (the card then says "…truncated").
bool previewIsCut(const QString& sql);
// A statement card's header pieces: "1 row", "250 rows" (none without a count); the duration of
// a statement with both times (none otherwise: a running or queued one counts live; none for a
// statement canceled at its own start, whose end is unknown); the badge.
std::optional<QString> rowCountText(const std::optional<std::int64_t>& rowCount);
std::optional<QString> durationText(const QueryActivity& query);
// What the header's timing says at `now`: the duration when known, else the time a queued
// statement has waited or a running one has run; none otherwise.
std::optional<QString> timingText(const QueryActivity& query, const QDateTime& now);
QString statusBadge(Activity::Status status);
// The error box's text: only a failed statement has one, "Query failed." without a message.
std::optional<QString> errorText(const QueryActivity& query);
// Table chips of a statement: at most kChipsShown, then "+N".
inline constexpr int kChipsShown = 7;
QStringList chipLine(const QStringList& tables);
// A run card's touched-tables line in `room` points: all names when at most eight fit, else the
// most of the first seven (and fewer) names that fit with the overflow chip "+N" after them; the
// overflow chip alone when nothing else fits. `width` measures one chip.
QStringList fitTableChips(const QStringList& tables, const std::function<double(const QString&)>& width, double room);
// The badge after a run card's title: its text and which colour; none for the user's own runs.
enum class BadgeColour { amberSoft, highlight, onlineDot, amber, sqlKeyword, textMuted };
std::optional<std::pair<QString, BadgeColour>> originBadge(Activity::Status status, Activity::Origin origin);

// Where a press on a card lands, in the card's own coordinates.
enum class CardHit { none, toggle, stop, copy, open };
struct CardGeometry {
  QRectF summary;
  QRectF stop;  // empty without a stop action
  QRectF copy;
  QRectF open;
  QRectF avatar;  // the profile's disc: clicks on it toggle, hovering it names the profile
};
inline constexpr double kSummaryHeight = 54;
CardGeometry cardGeometry(const QRectF& card, bool canStop);
CardHit hitCard(const CardGeometry& geometry, const QPointF& point);
// The help text of a card's control: "Stop", the copy label, and for the open button what it
// opens or, when no profile holds the run's tab any more (`sourceMissing`), that it was deleted.
QString cardHelpText(CardHit hit, const SessionActivity& session, bool sourceMissing);
// An expanded card's statement panel: at most kMaxDetailsHeight, kLoadingHeight until measured.
inline constexpr double kMaxDetailsHeight = 360;
inline constexpr double kLoadingHeight = 56;
// How long a statement's copy button says "Copied".
inline constexpr auto kCopiedFor = std::chrono::milliseconds(1200);

}  // namespace ActivityRowText

// The run lists' rows; refreshed by diffing ids: inserts, removes, moves and dataChanged for rows
// that draw differently, never a reset.
class ActivityRowsModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  static constexpr int kRowRole = Qt::UserRole + 1;

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
  QVariant data(const QModelIndex& index, int role) const override;
  const ActivityRow* row(int index) const {
    return index >= 0 && index < m_rows.size() ? &m_rows[index] : nullptr;
  }
  const QList<ActivityRow>& rows() const { return m_rows; }
  void setRows(QList<ActivityRow> rows);
  // The row of that id, or -1.
  int indexOf(const QString& rowID) const { return m_index.value(rowID, -1); }
  // Whether any group shows a card of that session.
  bool hasCardOf(const QString& sessionID) const;
  // Puts a new item on a card row, repainting it only when it draws otherwise; with `deferPaint`
  // the repaint waits for `flushPaints` (an open run's card changes with every statement).
  void replaceItem(int row, const ActivityItem& item, bool deferPaint = false);
  bool hasDeferredPaints() const { return !m_deferred.isEmpty(); }
  // Repaints the rows whose repaint was deferred, those still shown.
  void flushPaints();
  // Repaints the running cards only (their elapsed time).
  void touchRunning();

 private:
  void reindex();

  QList<ActivityRow> m_rows;
  QHash<QString, int> m_index;
  QSet<QString> m_deferred;
};

}  // namespace Wendrift
