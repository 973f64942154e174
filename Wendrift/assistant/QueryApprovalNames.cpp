#include "assistant/QueryApprovalNames.h"

#include <string_view>

#include <WendriftKit/SQLText.h>

#include "assistant/QueryCodeCheck.h"
#include "assistant/ReadOnlyQueryGuard.h"

namespace Wendrift {

namespace {

struct RevealingView {
  std::u16string_view name;
  bool prefix;  // every name that begins so
  const char* shows;
};

constexpr const char* kQueryTexts = "other sessions' query texts";
constexpr const char* kTableSizes = "every table's name and size";
constexpr const char* kSamples = "sampled values of every table's columns";
constexpr const char* kSessions = "other sessions and what they wait for";

constexpr RevealingView kRevealing[] = {
    {u"pg_stat_activity", false, kQueryTexts},
    {u"pg_stat_statements", true, kQueryTexts},
    {u"pg_stat_get_activity", false, kQueryTexts},
    {u"pg_stat_progress_", true, kSessions},
    {u"pg_stat_replication", false, kSessions},
    {u"pg_stat_ssl", false, kSessions},
    {u"pg_stat_gssapi", false, kSessions},
    {u"pg_locks", false, kSessions},
    {u"pg_stat_user_", true, kTableSizes},
    {u"pg_stat_all_", true, kTableSizes},
    {u"pg_stat_sys_", true, kTableSizes},
    {u"pg_stat_xact_", true, kTableSizes},
    {u"pg_statio_", true, kTableSizes},
    {u"pg_tables", false, kTableSizes},
    {u"pg_indexes", false, kTableSizes},
    {u"pg_class", false, kTableSizes},
    {u"pg_stats", true, kSamples},
    {u"pg_statistic", true, kSamples},
};

}  // namespace

std::optional<QString> QueryApprovalNames::revealed(const QString& name) {
  QString lower = name.toLower();
  if (lower.startsWith(QStringLiteral("pg_catalog."))) lower = lower.mid(11);
  const std::u16string_view word = WendriftKit::sqlView(lower);
  for (const RevealingView& view : kRevealing)
    if (view.prefix ? word.substr(0, view.name.size()) == view.name : word == view.name)
      return QString::fromUtf8(view.shows);
  return std::nullopt;
}

bool QueryApprovalNames::isCode(const QString& name) { return ReadOnlyQueryGuard::isCodeName(name); }

QString QueryApprovalNames::described(const QString& name) {
  const QString quoted = QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
  if (ReadOnlyQueryGuard::isForeignName(name))
    return quoted + QStringLiteral(" (") + QString::fromUtf8(QueryCodeCheck::kForeignWarning) + u')';
  if (isCode(name)) return quoted + QStringLiteral(" (") + QString::fromUtf8(QueryCodeCheck::kCodeWarning) + u')';
  if (const auto shows = revealed(name)) return quoted + QStringLiteral(" (") + *shows + u')';
  return quoted;
}

QString QueryApprovalNames::describedList(const QStringList& names) {
  QStringList out;
  for (const QString& name : names) out.append(described(name));
  return out.join(QStringLiteral(", "));
}

}  // namespace Wendrift
