#include "settings/views/SettingsLogic.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <WendriftKit/TextUtilities.h>

#include "ui/theme/ThemeHolder.h"

namespace Wendrift::SettingsLogic {

namespace {

struct SectionInfo {
  Section section;
  const char* title;
  const char* icon;
};

constexpr SectionInfo kSettingsSectionTable[] = {
    {Section::account, "Wendrift AI", "crown.fill"},
    {Section::general, "General", "slider.horizontal.3"},
    {Section::whatsNew, "What's New", "megaphone.fill"},
    {Section::appearance, "Appearance", "paintbrush.pointed"},
    {Section::trash, "Trash", "trash"},
    {Section::mcp, "MCP", "app.connected.to.app.below.fill"},
    {Section::advanced, "Advanced", "wrench.and.screwdriver"},
    {Section::shortcuts, "Shortcuts", "keyboard"},
    {Section::about, "About", "info.circle"},
};

const SectionInfo& sectionInfo(Section section) {
  return kSettingsSectionTable[int(section)];
}

QString shownTrashName(const QString& name, TrashType type) {
  return name.isEmpty() ? trashFallbackName(type) : name;
}

}  // namespace

const QList<Section>& allSections() {
  static const QList<Section> sections = [] {
    QList<Section> list;
    for (const auto& info : kSettingsSectionTable) list.append(info.section);
    return list;
  }();
  return sections;
}

QString sectionTitle(Section section) {
  return QString::fromUtf8(sectionInfo(section).title);
}

QString sectionIcon(Section section) {
  return QString::fromUtf8(sectionInfo(section).icon);
}

std::optional<Section> sectionFromTitle(const QString& title) {
  for (const auto& info : kSettingsSectionTable)
    if (title == QLatin1String(info.title)) return info.section;
  return std::nullopt;
}

QString trashTypeLabel(TrashType type) {
  switch (type) {
    case TrashType::profiles: return QStringLiteral("Profiles");
    case TrashType::connections: return QStringLiteral("Connections");
    case TrashType::notebooks: return QStringLiteral("Notebooks");
    case TrashType::queries: return QStringLiteral("Queries");
  }
  return {};
}

QString trashTypeIcon(TrashType type) {
  switch (type) {
    case TrashType::profiles: return QStringLiteral("rectangle.stack");
    case TrashType::connections: return QStringLiteral("cylinder.split.1x2");
    case TrashType::notebooks: return QStringLiteral("note.text");
    case TrashType::queries: return QStringLiteral("curlybraces");
  }
  return {};
}

QString trashFallbackName(TrashType type) {
  switch (type) {
    case TrashType::profiles: return QStringLiteral("Profile");
    case TrashType::connections: return QStringLiteral("Connection");
    case TrashType::notebooks:
    case TrashType::queries: return QStringLiteral("Untitled");
  }
  return {};
}

bool isNotebookTrash(const TrashedTab& tab) {
  return tab.tab.kind == TabKind::notebook;
}

int trashCount(TrashType type, const TrashLists& lists) {
  switch (type) {
    case TrashType::profiles: return int(lists.profiles.size());
    case TrashType::connections: return int(lists.connections.size());
    case TrashType::notebooks: return int(std::count_if(lists.tabs.begin(), lists.tabs.end(), isNotebookTrash));
    case TrashType::queries:
      return int(std::count_if(lists.tabs.begin(), lists.tabs.end(),
                               [](const TrashedTab& t) { return !isNotebookTrash(t); }));
  }
  return 0;
}

TrashType effectiveTrashType(std::optional<TrashType> filter, const TrashLists& lists) {
  return effectiveTrashType(filter, trashCounts(lists));
}

TrashCounts trashCounts(const TrashLists& lists) {
  const int notebooks = trashCount(TrashType::notebooks, lists);
  TrashCounts counts{};
  for (std::size_t i = 0; i < std::size(kAllTrashTypes); ++i) {
    switch (kAllTrashTypes[i]) {
      case TrashType::profiles: counts[i] = int(lists.profiles.size()); break;
      case TrashType::connections: counts[i] = int(lists.connections.size()); break;
      case TrashType::notebooks: counts[i] = notebooks; break;
      case TrashType::queries: counts[i] = int(lists.tabs.size()) - notebooks; break;
    }
  }
  return counts;
}

TrashType effectiveTrashType(std::optional<TrashType> filter, const TrashCounts& counts) {
  if (filter) return *filter;
  for (std::size_t i = 0; i < std::size(kAllTrashTypes); ++i)
    if (counts[i] > 0) return kAllTrashTypes[i];
  return TrashType::profiles;
}

QString relativeDeletionTime(const QDateTime& deletedAt, const QDateTime& now) {
  return WendriftKit::relativeNamedPhrase(double(deletedAt.msecsTo(now)) / 1000.0);
}

QString profileTrashDetail(int tabCount, const QString& relative) {
  return QStringLiteral("%1 %2 \u00B7 Deleted %3")
      .arg(tabCount)
      .arg(tabCount == 1 ? QStringLiteral("tab") : QStringLiteral("tabs"), relative);
}

QList<int> trashRowSources(TrashType type, const TrashLists& lists) {
  QList<int> sources;
  const auto all = [&](qsizetype n) {
    sources.reserve(n);
    for (int i = 0; i < int(n); ++i) sources.append(i);
  };
  switch (type) {
    case TrashType::profiles: all(lists.profiles.size()); break;
    case TrashType::connections: all(lists.connections.size()); break;
    case TrashType::notebooks:
    case TrashType::queries:
      sources.reserve(lists.tabs.size());
      for (int i = 0; i < int(lists.tabs.size()); ++i)
        if (isNotebookTrash(lists.tabs.at(i)) == (type == TrashType::notebooks)) sources.append(i);
      break;
  }
  return sources;
}

TrashRow trashRow(TrashType type, const TrashLists& lists, int source, const QDateTime& now) {
  const auto deleted = [&](const QDateTime& at) {
    return QStringLiteral("Deleted ") + relativeDeletionTime(at, now);
  };
  switch (type) {
    case TrashType::profiles: {
      const TrashedProfile& p = lists.profiles.at(source);
      const QString name = shownTrashName(p.profile.name, type);
      return {p.profile.id, name, profileTrashDetail(int(p.tabs.size()), relativeDeletionTime(p.deletedAt, now)),
              trashTypeIcon(type), std::nullopt, {TrashPurge::Kind::profile, p.profile.id, name}};
    }
    case TrashType::connections: {
      const TrashedConnection& c = lists.connections.at(source);
      const QString name = shownTrashName(c.connection.name, type);
      return {c.connection.id, name, deleted(c.deletedAt), trashTypeIcon(type), std::nullopt,
              {TrashPurge::Kind::connection, c.connection.id, name}};
    }
    case TrashType::notebooks:
    case TrashType::queries: {
      const TrashedTab& t = lists.tabs.at(source);
      const QString name = shownTrashName(t.tab.title, type);
      return {t.tab.id, name, deleted(t.deletedAt), trashTypeIcon(type), t.profileID,
              {TrashPurge::Kind::tab, t.tab.id, name}};
    }
  }
  return {};
}

QList<TrashRow> trashRows(TrashType type, const TrashLists& lists, const QDateTime& now) {
  QList<TrashRow> rows;
  const QList<int> sources = trashRowSources(type, lists);
  rows.reserve(sources.size());
  for (int source : sources) rows.append(trashRow(type, lists, source, now));
  return rows;
}

ConfirmationRequest emptyTrashConfirmation(TrashType type) {
  const QString label = trashTypeLabel(type);
  return {QStringLiteral("Empty %1?").arg(label),
          QStringLiteral("Permanently delete all %1 in the Trash? This can\u2019t be undone.").arg(label.toLower()),
          QStringLiteral("Empty %1").arg(label), true};
}

ConfirmationRequest purgeConfirmation(const TrashPurge& purge) {
  return {QStringLiteral("Delete permanently?"),
          QStringLiteral("Are you sure you want to permanently delete \u201C%1\u201D? This can\u2019t be undone.")
              .arg(purge.name),
          QStringLiteral("Delete"), true};
}

TrashRowGeometry trashRowGeometry(const QSizeF& size, double restoreWidth, double deleteWidth) {
  constexpr double kPillHeight = 28;
  constexpr double kGap = 10;
  const double top = (size.height() - kPillHeight) / 2;
  const QRectF remove(size.width() - deleteWidth, top, deleteWidth, kPillHeight);
  const QRectF restore(remove.left() - kGap - restoreWidth, top, restoreWidth, kPillHeight);
  return {restore, remove};
}

TrashRowHit trashRowHit(const TrashRowGeometry& geometry, const QPointF& point) {
  if (geometry.restore.contains(point)) return TrashRowHit::restore;
  if (geometry.remove.contains(point)) return TrashRowHit::remove;
  return TrashRowHit::none;
}

int optionIndex(std::int64_t value, const QList<std::int64_t>& options) {
  int best = 0;
  for (int i = 0; i < options.size(); ++i) {
    if (options[i] == value) return i;
    if (std::llabs(options[i] - value) < std::llabs(options[best] - value)) best = i;
  }
  return best;
}

std::int64_t stepDown(const QList<std::int64_t>& options, int index) {
  return options[std::max(index - 1, 0)];
}

std::int64_t stepUp(const QList<std::int64_t>& options, int index) {
  return options[std::min<qsizetype>(index + 1, options.size() - 1)];
}

const QList<std::int64_t>& connectTimeoutOptions() {
  static const QList<std::int64_t> options{5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60};
  return options;
}

const QList<std::int64_t>& memoryLimitOptions() {
  static const QList<std::int64_t> options{1, 2, 4, 8, 16, 32, 0};
  return options;
}

const QList<std::int64_t>& tempLimitOptions() {
  static const QList<std::int64_t> options{2, 4, 8, 16, 32, 64};
  return options;
}

std::int64_t wholeGiB(std::int64_t bytes) {
  return bytes / 1073741824LL;
}

QString memoryLimitText(std::int64_t bytes) {
  const std::int64_t gib = wholeGiB(bytes);
  return gib == 0 ? QStringLiteral("No limit") : QStringLiteral("%1 GB").arg(gib);
}

QString tempLimitText(std::int64_t bytes) {
  return QStringLiteral("%1 GB").arg(wholeGiB(bytes));
}

const QList<IntervalOption>& healthCheckIntervalOptions() {
  static const QList<IntervalOption> options{{0, QStringLiteral("On start")},
                                             {60, QStringLiteral("1 min")},
                                             {300, QStringLiteral("5 min")},
                                             {600, QStringLiteral("10 min")}};
  return options;
}

const QList<IntervalOption>& schemaRefreshIntervalOptions() {
  static const QList<IntervalOption> options{{3600, QStringLiteral("1h")},    {21600, QStringLiteral("6h")},
                                             {43200, QStringLiteral("12h")},  {86400, QStringLiteral("1d")},
                                             {259200, QStringLiteral("3d")},  {604800, QStringLiteral("1w")}};
  return options;
}

std::optional<int> selectedChip(std::int64_t value, const QList<IntervalOption>& options) {
  for (int i = 0; i < options.size(); ++i)
    if (options[i].seconds == value) return i;
  return std::nullopt;
}

const QList<std::int64_t>& assistantTimeoutSteps() {
  static const QList<std::int64_t> steps{10, 30, 60, 120, 300, 600, 1800, 3600};
  return steps;
}

int themeGridColumns(double width) {
  constexpr double kMinCell = 122;
  constexpr double kGap = 12;
  const double usable = std::min(width, 640.0);
  return std::max(1, int(std::floor((usable + kGap) / (kMinCell + kGap))));
}

const QList<std::uint32_t>& fixedHighlightColors() {
  static const QList<std::uint32_t> colors{0x7C83FF, 0x34B88F, 0xE0915A, 0x5AB0E0,
                                           0xC77DFF, 0xE05A7A, 0xE0C15A, 0x8A8F98};
  return colors;
}

QColor swatchCheckColor(std::uint32_t hex) {
  return relativeLuminance(colorFromHex(hex)) > 0.42 ? QColor(24, 25, 27) : QColor(Qt::white);
}

QString swatchTooltip(std::uint32_t hex) {
  return QStringLiteral("#%1").arg(hex & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

QString versionText(const QString& version) {
  return QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("\u2014") : version);
}

QList<AboutLink> siteLinks(const QUrl& base) {
  if (!base.isValid()) return {};
  const auto page = [&](const char* path) {
    QUrl url = base;
    url.setPath(QString::fromLatin1(path));
    return url;
  };
  return {{QStringLiteral("Website"), base.host(), base},
          {QStringLiteral("Documentation"), QStringLiteral("Guides and reference"), page("/docs")},
          {QStringLiteral("Support"), QStringLiteral("Get help using Wendrift"), page("/support")},
          {QStringLiteral("Feedback"), QStringLiteral("Tell us what you think"), page("/review")},
          {QStringLiteral("Report an issue"), QStringLiteral("Report a bug or request a feature"), page("/issue")}};
}

QList<AboutLink> legalLinks(const QUrl& base) {
  if (!base.isValid()) return {};
  QUrl terms = base;
  terms.setPath(QStringLiteral("/terms"));
  QUrl privacy = base;
  privacy.setPath(QStringLiteral("/privacy"));
  return {{QStringLiteral("Terms & Conditions"), std::nullopt, terms},
          {QStringLiteral("Privacy Policy"), std::nullopt, privacy}};
}

}  // namespace Wendrift::SettingsLogic
