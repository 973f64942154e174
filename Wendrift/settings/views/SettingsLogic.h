#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <optional>

#include "documents/chrome/ConfirmationPrompter.h"
#include "records/TrashedConnection.h"
#include "records/TrashedProfile.h"
#include "records/TrashedTab.h"

// What the settings page computes, as plain functions: section titles, trash types and counts,
// the stepper's option index, row and chip texts, grid columns, swatch marks. Main thread only
// where a function reads the clock; otherwise pure.
namespace Wendrift::SettingsLogic {

// ---- Sections ----
// Display order is declaration order; the title is also what `AppModel::settingsSection` holds.
enum class Section { account, general, whatsNew, appearance, trash, mcp, advanced, shortcuts, about };
const QList<Section>& allSections();
QString sectionTitle(Section section);
QString sectionIcon(Section section);
// Exactly one of the nine titles, case included; none for anything else.
std::optional<Section> sectionFromTitle(const QString& title);
// Below 640 the section list is an icon column (640 itself is not compact).
inline bool isCompact(double width) { return width < 640; }

// ---- Trash ----
enum class TrashType { profiles, connections, notebooks, queries };
inline constexpr TrashType kAllTrashTypes[] = {TrashType::profiles, TrashType::connections, TrashType::notebooks,
                                               TrashType::queries};
QString trashTypeLabel(TrashType type);
QString trashTypeIcon(TrashType type);
// The name an entry of that type shows when its own is empty.
QString trashFallbackName(TrashType type);
// Notebook tabs are notebooks; every other kind (schema, settings, …) counts as a query.
bool isNotebookTrash(const TrashedTab& tab);

struct TrashLists {
  const QList<TrashedProfile>& profiles;
  const QList<TrashedConnection>& connections;
  const QList<TrashedTab>& tabs;
};
int trashCount(TrashType type, const TrashLists& lists);
// The picked type, else the first type with entries, else profiles.
TrashType effectiveTrashType(std::optional<TrashType> filter, const TrashLists& lists);
// The four counts in one pass over the lists, in the order of kAllTrashTypes.
using TrashCounts = std::array<int, 4>;
TrashCounts trashCounts(const TrashLists& lists);
TrashType effectiveTrashType(std::optional<TrashType> filter, const TrashCounts& counts);

struct TrashPurge {
  enum class Kind { tab, profile, connection };
  Kind kind;
  QString id;
  QString name;
  bool operator==(const TrashPurge&) const = default;
};

// One row of a trash list, whatever its kind.
struct TrashRow {
  QString id;
  QString name;    // with the fallback applied
  QString detail;  // "2 tabs · Deleted yesterday", "Deleted 3 hours ago"
  QString icon;
  std::optional<QString> profileID;  // tab rows: the profile the tab belonged to
  TrashPurge purge;
};
QList<TrashRow> trashRows(TrashType type, const TrashLists& lists, const QDateTime& now);
// The same rows one at a time, for a list that derives only what it paints: the positions in the
// type's list (tabs of the other kind left out), and the row for one such position.
QList<int> trashRowSources(TrashType type, const TrashLists& lists);
TrashRow trashRow(TrashType type, const TrashLists& lists, int source, const QDateTime& now);
// `deletedAt` relative to `now` in the long style with named days ("yesterday", "3 hours ago").
QString relativeDeletionTime(const QDateTime& deletedAt, const QDateTime& now);
// "1 tab", "0 tabs", then " · Deleted " and the time.
QString profileTrashDetail(int tabCount, const QString& relative);

ConfirmationRequest emptyTrashConfirmation(TrashType type);
ConfirmationRequest purgeConfirmation(const TrashPurge& purge);

// The two pills of a trash row, right-aligned and vertically centred in a row of `size`.
enum class TrashRowHit { none, restore, remove };
struct TrashRowGeometry {
  QRectF restore;
  QRectF remove;
};
TrashRowGeometry trashRowGeometry(const QSizeF& size, double restoreWidth, double deleteWidth);
TrashRowHit trashRowHit(const TrashRowGeometry& geometry, const QPointF& point);

// ---- Steppers and chips ----
// The option equal to the value (the first such), else the nearest, the earlier on a tie.
int optionIndex(std::int64_t value, const QList<std::int64_t>& options);
std::int64_t stepDown(const QList<std::int64_t>& options, int index);
std::int64_t stepUp(const QList<std::int64_t>& options, int index);

const QList<std::int64_t>& connectTimeoutOptions();
const QList<std::int64_t>& memoryLimitOptions();  // GiB; 0 ("No limit") last
const QList<std::int64_t>& tempLimitOptions();    // GiB
std::int64_t wholeGiB(std::int64_t bytes);
QString memoryLimitText(std::int64_t bytes);
QString tempLimitText(std::int64_t bytes);

struct IntervalOption {
  std::int64_t seconds;
  QString label;
};
const QList<IntervalOption>& healthCheckIntervalOptions();
const QList<IntervalOption>& schemaRefreshIntervalOptions();
// The chip whose seconds equal the value; none when no chip does.
std::optional<int> selectedChip(std::int64_t value, const QList<IntervalOption>& options);

const QList<std::int64_t>& assistantTimeoutSteps();

// ---- Appearance ----
// Columns of the theme grid: cells 122 to 150 wide, 12 apart, in at most 640 points.
int themeGridColumns(double width);
const QList<std::uint32_t>& fixedHighlightColors();
// The check on a swatch: near-black on a light colour (luminance above 0.42), else white.
QColor swatchCheckColor(std::uint32_t hex);
// "#5AB0E0".
QString swatchTooltip(std::uint32_t hex);

// ---- About ----
// "Version " and the version, "—" when it is empty.
QString versionText(const QString& version);
struct AboutLink {
  QString title;
  std::optional<QString> caption;
  QUrl url;
};
// The "Wendrift" group's five rows; empty without a site address.
QList<AboutLink> siteLinks(const QUrl& base);
// The "Legal" group's two rows; empty without a site address.
QList<AboutLink> legalLinks(const QUrl& base);

}  // namespace Wendrift::SettingsLogic
