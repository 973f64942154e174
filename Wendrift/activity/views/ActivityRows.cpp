#include "activity/views/ActivityRows.h"

#include <WendriftKit/FormatDuration.h>

#include <algorithm>
#include <utility>

namespace Wendrift {

namespace ActivityRowText {

namespace {

ActivityRow header(QString key, QString title, qsizetype count) {
  ActivityRow row;
  row.kind = ActivityRow::Kind::header;
  row.id = QStringLiteral("header-") + key;
  row.text = std::move(title);
  row.count = count;
  return row;
}

void appendCards(QList<ActivityRow>& rows, const QList<ActivityItem>& items, const QString& prefix,
                 const QSet<QString>& toggled) {
  for (const ActivityItem& item : items) {
    ActivityRow row;
    row.kind = ActivityRow::Kind::card;
    row.id = prefix + item.id;
    row.expanded = toggled.contains(item.id);
    row.item = item;
    rows.append(std::move(row));
  }
}

}  // namespace

QList<ActivityRow> rows(const ActivityFilters::Partition& parts, bool logHasSessions, const QSet<QString>& toggled) {
  QList<ActivityRow> result;
  result.append(header(QStringLiteral("active"), QStringLiteral("Active"), parts.running.size()));
  if (parts.running.isEmpty()) {
    ActivityRow idle;
    idle.kind = ActivityRow::Kind::idle;
    idle.id = QStringLiteral("idle");
    idle.text = QStringLiteral("No queries running. Active runs will show up here.");
    result.append(idle);
  }
  appendCards(result, parts.running, QStringLiteral("active-"), toggled);
  if (!parts.queued.isEmpty()) {
    result.append(header(QStringLiteral("queued"), QStringLiteral("Queued"), parts.queued.size()));
    appendCards(result, parts.queued, QStringLiteral("queued-"), toggled);
  }
  result.append(header(QStringLiteral("done"), QStringLiteral("Complete"), parts.done.size()));
  if (parts.done.isEmpty()) {
    ActivityRow empty;
    empty.kind = ActivityRow::Kind::empty;
    empty.id = QStringLiteral("empty");
    empty.text = logHasSessions ? QStringLiteral("No runs match these filters.") : QStringLiteral("No activity yet.");
    result.append(empty);
  }
  appendCards(result, parts.done, QStringLiteral("done-"), toggled);
  return result;
}

QString cardRowID(const ActivityItem& item) {
  switch (item.phase) {
    case ActivityPhase::running: return QStringLiteral("active-") + item.id;
    case ActivityPhase::queued: return QStringLiteral("queued-") + item.id;
    case ActivityPhase::done: break;
  }
  return QStringLiteral("done-") + item.id;
}

bool drawsAlike(const ActivityRow& a, const ActivityRow& b) {
  if (a.kind != b.kind || a.id != b.id || a.text != b.text || a.count != b.count || a.expanded != b.expanded) return false;
  if (a.kind != ActivityRow::Kind::card) return true;
  if (a.item.phase == ActivityPhase::done && b.item.phase == ActivityPhase::done) {
    return DoneRowKey{a.item.id, a.item.finishedAt, a.expanded} == DoneRowKey{b.item.id, b.item.finishedAt, b.expanded} &&
           (!a.expanded || a.item.session == b.item.session);
  }
  // A collapsed open card holds no statements: what it shows of them is its subtitle and times.
  return a.item.session == b.item.session && a.item.status == b.item.status && a.item.subtitle == b.item.subtitle &&
         a.item.phase == b.item.phase && a.item.liveStart == b.item.liveStart &&
         bool(a.item.cancel) == bool(b.item.cancel);
}

QString sessionSQL(const SessionActivity& session) {
  QStringList sql;
  for (const QueryActivity& q : session.queries) sql.append(q.sql);
  return sql.join(QStringLiteral(";\n"));
}

QString copyLabel(const SessionActivity& session) {
  return session.queries.size() < 2 ? QStringLiteral("Copy SQL") : QStringLiteral("Copy all SQL");
}

QString cardHelpText(CardHit hit, const SessionActivity& session, bool sourceMissing) {
  switch (hit) {
    case CardHit::stop: return QStringLiteral("Stop");
    case CardHit::copy: return copyLabel(session);
    case CardHit::open:
      if (sourceMissing)
        return session.isNotebook ? QStringLiteral("The source notebook was deleted")
                                  : QStringLiteral("The source query was deleted");
      return session.isNotebook ? QStringLiteral("Open notebook") : QStringLiteral("Open editor");
    case CardHit::none:
    case CardHit::toggle: return {};
  }
  return {};
}

QString originShortLabel(OriginFilter filter) {
  switch (filter) {
    case OriginFilter::user: return QStringLiteral("You");
    case OriginFilter::ai: return QStringLiteral("AI auto");
    case OriginFilter::approved: return QStringLiteral("AI approved");
    case OriginFilter::mcpAuto: return QStringLiteral("MCP auto");
    case OriginFilter::mcpApproved: return QStringLiteral("MCP approved");
    case OriginFilter::params: return QStringLiteral("Params");
    case OriginFilter::system: return QStringLiteral("Schema");
  }
  return {};
}

QString originIcon(OriginFilter filter) {
  switch (filter) {
    case OriginFilter::user: return QStringLiteral("person");
    case OriginFilter::ai: return QStringLiteral("sparkles");
    case OriginFilter::approved:
    case OriginFilter::mcpApproved: return QStringLiteral("checkmark.seal");
    case OriginFilter::mcpAuto: return QStringLiteral("network");
    case OriginFilter::params: return QStringLiteral("slider.horizontal.3");
    case OriginFilter::system: return QStringLiteral("list.bullet.rectangle");
  }
  return {};
}

QString originMenuTitle(const QSet<OriginFilter>& chosen) {
  if (chosen.isEmpty()) return QStringLiteral("All runs");
  if (chosen.size() == 1) return originShortLabel(*chosen.cbegin());
  return QString::number(chosen.size()) + QStringLiteral(" origins");
}

QString sqlPreview(const QString& sql) {
  const QStringList lines = sql.split(u'\n');
  const QString kept = lines.size() <= kPreviewLines ? sql : lines.mid(0, kPreviewLines).join(u'\n');
  return ActivityText::firstCharacters(kept, kPreviewCharacters);
}

bool previewIsCut(const QString& sql) { return sqlPreview(sql).size() != sql.size(); }

std::optional<QString> rowCountText(const std::optional<std::int64_t>& rowCount) {
  if (!rowCount) return std::nullopt;
  return QString::number(*rowCount) + (*rowCount == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
}

std::optional<QString> durationText(const QueryActivity& query) {
  if (!query.startedAt || !query.finishedAt) return std::nullopt;
  // A run that ended under a running statement stamps it canceled at its own start: its end is
  // unknown, and "0 ms" would misstate it.
  if (query.status == Activity::Status::canceled && *query.finishedAt == *query.startedAt) return std::nullopt;
  return WendriftKit::formatDuration(double(query.startedAt->msecsTo(*query.finishedAt)) / 1000.0);
}

std::optional<QString> timingText(const QueryActivity& query, const QDateTime& now) {
  if (const auto took = durationText(query)) return took;
  const auto since = [&](const QDateTime& from) {
    return WendriftKit::formatDuration(std::max<qint64>(0, from.msecsTo(now)) / 1000.0);
  };
  if (query.status == Activity::Status::queued) return since(query.queuedAt);
  if (query.status == Activity::Status::running && query.startedAt) return since(*query.startedAt);
  return std::nullopt;
}

QString statusBadge(Activity::Status status) {
  switch (status) {
    case Activity::Status::queued: return QStringLiteral("QUEUED");
    case Activity::Status::running: return QStringLiteral("RUNNING");
    case Activity::Status::completed: return QStringLiteral("OK");
    case Activity::Status::failed: return QStringLiteral("FAILED");
    case Activity::Status::canceled: return QStringLiteral("CANCELED");
    case Activity::Status::awaitingApproval: return QStringLiteral("AWAITING");
    case Activity::Status::didNotRun: return QStringLiteral("DID NOT RUN");
  }
  return {};
}

std::optional<QString> errorText(const QueryActivity& query) {
  if (query.status != Activity::Status::failed) return std::nullopt;
  if (!query.errorMessage || query.errorMessage->isEmpty()) return QStringLiteral("Query failed.");
  return ActivityText::shownMessage(*query.errorMessage);
}

QStringList fitTableChips(const QStringList& tables, const std::function<double(const QString&)>& width, double room) {
  constexpr double kSpacing = 6;
  const auto lineWidth = [&](const QStringList& chips) {
    double total = 0;
    for (const QString& chip : chips) total += width(chip);
    return total + kSpacing * double(std::max<qsizetype>(0, chips.size() - 1));
  };
  const qsizetype count = tables.size();
  if (count == 0) return {};
  if (count <= 8 && lineWidth(tables) <= room) return tables;
  const qsizetype most = std::min<qsizetype>(count, 8);
  QStringList chips;
  for (qsizetype shown = most - 1; shown >= 0; --shown) {
    chips = tables.mid(0, shown);
    chips.append(QStringLiteral("+") + QString::number(count - shown));
    if (shown == 0 || lineWidth(chips) <= room) return chips;
  }
  return chips;
}

std::optional<std::pair<QString, BadgeColour>> originBadge(Activity::Status status, Activity::Origin origin) {
  if (status == Activity::Status::awaitingApproval) return std::pair{QStringLiteral("Awaiting approval"), BadgeColour::amberSoft};
  switch (origin) {
    case Activity::Origin::user: return std::nullopt;
    case Activity::Origin::ai: return std::pair{QStringLiteral("AI auto"), BadgeColour::highlight};
    case Activity::Origin::approved: return std::pair{QStringLiteral("AI approved"), BadgeColour::onlineDot};
    case Activity::Origin::mcp: return std::pair{QStringLiteral("MCP auto"), BadgeColour::amber};
    case Activity::Origin::mcpApproved: return std::pair{QStringLiteral("MCP approved"), BadgeColour::onlineDot};
    case Activity::Origin::params: return std::pair{QStringLiteral("Params"), BadgeColour::sqlKeyword};
    case Activity::Origin::system: return std::pair{QStringLiteral("Schema"), BadgeColour::textMuted};
  }
  return std::nullopt;
}

QStringList chipLine(const QStringList& tables) {
  if (tables.size() <= kChipsShown) return tables;
  QStringList shown = tables.mid(0, kChipsShown);
  shown.append(QStringLiteral("+") + QString::number(tables.size() - kChipsShown));
  return shown;
}

CardGeometry cardGeometry(const QRectF& card, bool canStop) {
  CardGeometry g;
  g.summary = QRectF(card.left(), card.top(), card.width(), kSummaryHeight);
  const double mid = g.summary.center().y();
  g.avatar = QRectF(g.summary.left() + 35, mid - 10, 20, 20);
  double right = card.right() - 14;
  g.open = QRectF(right - 26, mid - 13, 26, 26);
  right = g.open.left() - 10;
  g.copy = QRectF(right - 26, mid - 13, 26, 26);
  right = g.copy.left() - 10;
  if (canStop) g.stop = QRectF(right - 26, mid - 13, 26, 26);
  return g;
}

CardHit hitCard(const CardGeometry& g, const QPointF& point) {
  if (!g.stop.isEmpty() && g.stop.contains(point)) return CardHit::stop;
  if (g.copy.contains(point)) return CardHit::copy;
  if (g.open.contains(point)) return CardHit::open;
  if (g.summary.contains(point)) return CardHit::toggle;
  return CardHit::none;
}

}  // namespace ActivityRowText

QVariant ActivityRowsModel::data(const QModelIndex& index, int role) const {
  const ActivityRow* r = row(index.row());
  if (!r) return {};
  if (role == Qt::DisplayRole) return r->kind == ActivityRow::Kind::card ? r->item.title : r->text;
  if (role == kRowRole) return r->id;
  return {};
}

void ActivityRowsModel::setRows(QList<ActivityRow> target) {
  QSet<QString> wanted;
  for (const ActivityRow& r : target) wanted.insert(r.id);
  for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
    if (wanted.contains(m_rows[i].id)) continue;
    beginRemoveRows({}, i, i);
    m_rows.removeAt(i);
    endRemoveRows();
  }
  for (int i = 0; i < target.size(); ++i) {
    int found = -1;
    for (int j = i; j < m_rows.size(); ++j) {
      if (m_rows[j].id == target[i].id) {
        found = j;
        break;
      }
    }
    if (found < 0) {
      beginInsertRows({}, i, i);
      m_rows.insert(i, target[i]);
      endInsertRows();
      continue;
    }
    if (found != i) {
      beginMoveRows({}, found, found, {}, i);
      m_rows.move(found, i);
      endMoveRows();
    }
    const bool alike = ActivityRowText::drawsAlike(m_rows[i], target[i]);
    m_rows[i] = std::move(target[i]);
    if (!alike) Q_EMIT dataChanged(index(i), index(i));
  }
  reindex();
}

void ActivityRowsModel::reindex() {
  m_index.clear();
  m_index.reserve(m_rows.size());
  for (int i = 0; i < m_rows.size(); ++i) m_index.insert(m_rows[i].id, i);
}

bool ActivityRowsModel::hasCardOf(const QString& sessionID) const {
  for (const ActivityPhase phase : {ActivityPhase::running, ActivityPhase::queued, ActivityPhase::done}) {
    ActivityItem probe;
    probe.id = sessionID;
    probe.phase = phase;
    if (m_index.contains(ActivityRowText::cardRowID(probe))) return true;
  }
  return false;
}

void ActivityRowsModel::replaceItem(int row, const ActivityItem& item, bool deferPaint) {
  if (row < 0 || row >= m_rows.size() || m_rows[row].kind != ActivityRow::Kind::card) return;
  ActivityRow next = m_rows[row];
  next.item = item;
  const bool alike = ActivityRowText::drawsAlike(m_rows[row], next);
  m_rows[row] = std::move(next);
  if (alike) return;
  if (deferPaint) {
    m_deferred.insert(m_rows[row].id);
  } else {
    Q_EMIT dataChanged(index(row), index(row));
  }
}

void ActivityRowsModel::flushPaints() {
  const QSet<QString> deferred = std::exchange(m_deferred, {});
  for (const QString& id : deferred) {
    const int row = indexOf(id);
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row));
  }
}

void ActivityRowsModel::touchRunning() {
  for (int i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].kind == ActivityRow::Kind::card && m_rows[i].item.phase == ActivityPhase::running) {
      Q_EMIT dataChanged(index(i), index(i));
    }
  }
}

}  // namespace Wendrift
