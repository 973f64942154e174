#include "sidebar/DocumentListModel.h"

#include <QSet>
#include <QTimer>

#include <algorithm>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"

namespace Wendrift {

DocumentListModel::DocumentListModel(AppModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model) {
  const auto queue = [this] { queueSync(); };
  model.tabsByProfile.subscribe(this, [this](const TabMove* move) {
    if (!move || !takeMove(*move)) queueSync();
  });
  model.activeProfileID.subscribe(this, queue);
  model.documentStore().documentsByTab.subscribe(this, queue);
  model.documentStore().structurePendingTabs.subscribe(this, queue);
  m_profileID = model.activeProfileID.get();
  m_tabs = model.nonEmptyDocumentTabs();
  m_inLineAt = model.tabsByProfile.changeCount();
}

int DocumentListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_tabs.size()); }

QVariant DocumentListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= m_tabs.size()) return {};
  const SessionTab& tab = m_tabs.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return tab.title;
    case TabIDRole: return tab.id;
    case KindRole: return int(tab.kind);
    default: return {};
  }
}

QHash<int, QByteArray> DocumentListModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(TabIDRole, "tabID");
  names.insert(KindRole, "kind");
  return names;
}

QStringList DocumentListModel::tabIDs() const {
  QStringList ids;
  ids.reserve(m_tabs.size());
  for (const SessionTab& tab : m_tabs) ids.append(tab.id);
  return ids;
}

int DocumentListModel::rowOf(const QString& tabID) const {
  for (int i = 0; i < m_tabs.size(); ++i) {
    if (m_tabs.at(i).id == tabID) return i;
  }
  return -1;
}

void DocumentListModel::queueSync() {
  if (m_queued) return;
  m_queued = true;
  QTimer::singleShot(0, this, [this] {
    m_queued = false;
    sync();
  });
}

bool DocumentListModel::takeMove(const TabMove& move) {
  // Only rows in line with the list just before the move, every tab listed, take it: with no sync
  // waiting and no change of the tabs between (one whose notice a newer change stopped) the rows
  // were the old list itself, and equal counts mean no tab was left out.
  const std::uint64_t changes = m_model.tabsByProfile.changeCount();
  if (m_queued || changes != m_inLineAt + 1 || move.profileID != m_profileID ||
      m_model.activeProfileID.get() != m_profileID) {
    return false;
  }
  const QList<SessionTab>& source = m_model.activeProfileTabs();
  if (source.size() != m_tabs.size() || move.from == move.to) return false;
  if (move.from < 0 || move.to < 0 || move.from >= m_tabs.size() || move.to >= m_tabs.size() ||
      m_tabs.at(move.from).id != source.at(move.to).id) {
    return false;
  }
  const int from = int(move.from);
  beginMoveRows({}, from, from, {}, move.to > move.from ? int(move.to) + 1 : int(move.to));
  m_tabs = source;
  m_inLineAt = changes;
  endMoveRows();
  return true;
}

namespace {

// Equal texts; a row copied from the model's list shares its strings, so the usual answer comes
// from comparing two pointers.
bool sameText(const QString& a, const QString& b) {
  return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool sameTab(const SessionTab& a, const SessionTab& b) {
  return sameText(a.id, b.id) && a.kind == b.kind && sameText(a.title, b.title) &&
         sameText(a.connectionName, b.connectionName) && a.assistantOpen == b.assistantOpen;
}

}  // namespace

void DocumentListModel::sync() {
  m_inLineAt = m_model.tabsByProfile.changeCount();
  const QList<SessionTab>& source = m_model.activeProfileTabs();
  m_listed.clear();
  for (qsizetype i = 0; i < source.size(); ++i) {
    if (m_model.listsInSidebar(source.at(i))) m_listed.push_back(i);
  }
  const qsizetype count = qsizetype(m_listed.size());
  const bool everyTab = count == source.size();

  // Another profile's list: no tab is in two profiles, so every row goes and every row comes, in
  // one removal and one insertion.
  if (m_model.activeProfileID.get() != m_profileID || m_tabs.isEmpty() || count == 0) {
    m_profileID = m_model.activeProfileID.get();
    if (!m_tabs.isEmpty()) {
      beginRemoveRows({}, 0, int(m_tabs.size()) - 1);
      m_tabs.clear();
      endRemoveRows();
    }
    if (count > 0) {
      beginInsertRows({}, 0, int(count) - 1);
      if (everyTab) {
        m_tabs = source;
      } else {
        m_tabs.reserve(count);
        for (qsizetype row = 0; row < count; ++row) m_tabs.append(listed(source, row));
      }
      endInsertRows();
    }
    return;
  }
  if (everyTab && applyMoveTakingList(source)) return;
  if (applySingleChange(source)) {
    applyDataChanges(source);
    return;
  }
  QList<SessionTab> next;
  next.reserve(count);
  for (qsizetype row = 0; row < count; ++row) next.append(listed(source, row));
  apply(next);
}

bool DocumentListModel::applySingleChange(const QList<SessionTab>& source) {
  const qsizetype n = m_tabs.size();
  const qsizetype m = qsizetype(m_listed.size());
  const auto id = [&](qsizetype row) -> const QString& { return listed(source, row).id; };
  qsizetype first = 0;
  while (first < n && first < m && sameText(m_tabs.at(first).id, id(first))) ++first;
  if (first == n && first == m) return true;
  if (m == n + 1) {
    // One tab added at `first`: the rest follow it one row down.
    for (qsizetype row = first; row < n; ++row) {
      if (!sameText(m_tabs.at(row).id, id(row + 1))) return false;
    }
    beginInsertRows({}, int(first), int(first));
    m_tabs.insert(first, listed(source, first));
    endInsertRows();
    return true;
  }
  if (m == n - 1) {
    for (qsizetype row = first; row < m; ++row) {
      if (!sameText(m_tabs.at(row + 1).id, id(row))) return false;
    }
    beginRemoveRows({}, int(first), int(first));
    m_tabs.removeAt(first);
    endRemoveRows();
    return true;
  }
  if (m != n) return false;
  qsizetype last = n - 1;
  while (last > first && sameText(m_tabs.at(last).id, id(last))) --last;
  // The row at `first` moved down to `last`, the rows between stepping up one place…
  bool down = sameText(m_tabs.at(first).id, id(last));
  for (qsizetype row = first; down && row < last; ++row) down = sameText(m_tabs.at(row + 1).id, id(row));
  if (down) {
    beginMoveRows({}, int(first), int(first), {}, int(last) + 1);
    m_tabs.move(first, last);
    endMoveRows();
    return true;
  }
  // …or the row at `last` moved up to `first`.
  bool up = sameText(m_tabs.at(last).id, id(first));
  for (qsizetype row = first + 1; up && row <= last; ++row) up = sameText(m_tabs.at(row - 1).id, id(row));
  if (!up) return false;
  beginMoveRows({}, int(last), int(last), {}, int(first));
  m_tabs.move(last, first);
  endMoveRows();
  return true;
}

bool DocumentListModel::applyMoveTakingList(const QList<SessionTab>& source) {
  const qsizetype n = m_tabs.size();
  if (source.size() != n) return false;
  // The rows whose texts changed besides the move, by their new places.
  qsizetype changedFirst = -1;
  qsizetype changedLast = -1;
  const auto compare = [&](const SessionTab& shown, qsizetype row) {
    if (sameTab(shown, source.at(row))) return;
    if (changedFirst < 0 || row < changedFirst) changedFirst = row;
    changedLast = std::max(changedLast, row);
  };
  qsizetype first = 0;
  for (; first < n && sameText(m_tabs.at(first).id, source.at(first).id); ++first) compare(m_tabs.at(first), first);
  if (first == n) return false;
  qsizetype last = n - 1;
  for (; last > first && sameText(m_tabs.at(last).id, source.at(last).id); --last) compare(m_tabs.at(last), last);
  // The row at `first` moved down to `last`, the rows between stepping up one place, or the row
  // at `last` up to `first`.
  int from = -1;
  int to = -1;
  // What a failed guess compared is forgotten.
  const qsizetype outsideFirst = changedFirst;
  const qsizetype outsideLast = changedLast;
  if (sameText(m_tabs.at(first).id, source.at(last).id)) {
    qsizetype row = first;
    for (; row < last && sameText(m_tabs.at(row + 1).id, source.at(row).id); ++row) compare(m_tabs.at(row + 1), row);
    if (row == last) {
      compare(m_tabs.at(first), last);
      from = int(first);
      to = int(last) + 1;
    }
  }
  if (from < 0 && sameText(m_tabs.at(last).id, source.at(first).id)) {
    changedFirst = outsideFirst;
    changedLast = outsideLast;
    qsizetype row = first + 1;
    for (; row <= last && sameText(m_tabs.at(row - 1).id, source.at(row).id); ++row) compare(m_tabs.at(row - 1), row);
    if (row > last) {
      compare(m_tabs.at(last), first);
      from = int(last);
      to = int(first);
    }
  }
  if (from < 0) return false;
  beginMoveRows({}, from, from, {}, to);
  m_tabs = source;
  endMoveRows();
  if (changedFirst >= 0) Q_EMIT dataChanged(index(int(changedFirst)), index(int(changedLast)));
  return true;
}

void DocumentListModel::applyDataChanges(const QList<SessionTab>& source) {
  qsizetype first = -1;
  qsizetype last = -1;
  for (qsizetype row = 0; row < m_tabs.size(); ++row) {
    const SessionTab& next = listed(source, row);
    if (sameTab(m_tabs.at(row), next)) continue;
    m_tabs[row] = next;
    if (first < 0) first = row;
    last = row;
  }
  if (first >= 0) Q_EMIT dataChanged(index(int(first)), index(int(last)));
}

void DocumentListModel::apply(const QList<SessionTab>& next) {
  QHash<QString, int> nextIndex;
  nextIndex.reserve(next.size());
  for (int i = 0; i < next.size(); ++i) nextIndex.insert(next.at(i).id, i);

  // 1. Rows whose tab left the list, from the end, each run of neighbours in one removal (a
  // profile switch replaces every row: one notice, not one per row).
  for (int last = int(m_tabs.size()) - 1; last >= 0;) {
    if (nextIndex.contains(m_tabs.at(last).id)) {
      --last;
      continue;
    }
    int first = last;
    while (first > 0 && !nextIndex.contains(m_tabs.at(first - 1).id)) --first;
    beginRemoveRows({}, first, last);
    m_tabs.remove(first, last - first + 1);
    endRemoveRows();
    last = first - 1;
  }

  // 2. The kept rows into the new order. At a mismatch, a row that only has to step out of the
  // way (the next one is the wanted one) moves down to its place; otherwise the wanted row moves
  // up. A single reorder is one move either way.
  QStringList wanted;
  {
    QSet<QString> kept;
    for (const SessionTab& tab : m_tabs) kept.insert(tab.id);
    for (const SessionTab& tab : next) {
      if (kept.contains(tab.id)) wanted.append(tab.id);
    }
  }
  for (int i = 0; i < wanted.size(); ++i) {
    if (m_tabs.at(i).id == wanted.at(i)) continue;
    if (i + 1 < m_tabs.size() && m_tabs.at(i + 1).id == wanted.at(i)) {
      const int target = int(wanted.indexOf(m_tabs.at(i).id));
      if (target > i) {
        beginMoveRows({}, i, i, {}, target + 1);
        m_tabs.move(i, target);
        endMoveRows();
        if (m_tabs.at(i).id == wanted.at(i)) continue;
      }
    }
    int from = -1;
    for (int j = i + 1; j < m_tabs.size(); ++j) {
      if (m_tabs.at(j).id == wanted.at(i)) {
        from = j;
        break;
      }
    }
    if (from < 0) continue;
    beginMoveRows({}, from, from, {}, i);
    m_tabs.move(from, i);
    endMoveRows();
  }

  // 3. New tabs at their places, each run of neighbours in one insertion: after steps 1 and 2
  // every mismatch is a new tab.
  for (int i = 0; i < next.size();) {
    if (i < m_tabs.size() && m_tabs.at(i).id == next.at(i).id) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < next.size() && (i >= m_tabs.size() || next.at(end).id != m_tabs.at(i).id)) ++end;
    beginInsertRows({}, i, end - 1);
    m_tabs.insert(i, end - i, SessionTab{});
    for (int k = i; k < end; ++k) m_tabs[k] = next.at(k);
    endInsertRows();
    i = end;
  }

  // 4. Changed rows (a rename) in place.
  for (int i = 0; i < next.size() && i < m_tabs.size(); ++i) {
    if (m_tabs.at(i) == next.at(i)) continue;
    m_tabs[i] = next.at(i);
    Q_EMIT dataChanged(index(i), index(i));
  }
}

}  // namespace Wendrift
