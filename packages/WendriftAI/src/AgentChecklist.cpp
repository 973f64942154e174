#include "WendriftAI/AgentChecklist.h"

#include <QStringList>

#include <WendriftKit/TextUtilities.h>

#include "WendriftAI/AITexts.h"
#include "WendriftAI/RecordIdentifier.h"

namespace WendriftAI {

using namespace Texts;

namespace {
QString listing(const QList<ChecklistItem>& items) {
  if (items.isEmpty()) return aiText(kChecklistEmpty);
  qsizetype done = 0;
  for (const ChecklistItem& item : items) done += item.done ? 1 : 0;
  QStringList lines;
  lines.reserve(items.size());
  for (qsizetype i = 0; i < items.size(); ++i) {
    lines.append(QString::number(i + 1) + QStringLiteral(". [") + (items[i].done ? u'x' : u' ') + QStringLiteral("] ") +
                 items[i].text);
  }
  return QStringLiteral("Checklist (") + QString::number(done) + u'/' + QString::number(items.size()) +
         QStringLiteral("):\n") + lines.join(u'\n');
}
}  // namespace

QString AgentChecklist::render(const QString& chatID) const { return listing(items(chatID)); }

QString AgentChecklist::addTask(const QString& text, const QString& chatID) {
  const QString trimmed = WendriftKit::trimmedWhiteSpaceAndNewlines(text);
  if (trimmed.isEmpty()) return aiText(kTaskTextEmpty);
  itemsByChat.modify([&](QHash<QString, QList<ChecklistItem>>& all) {
    all[chatID].append(ChecklistItem{uuidV7String(), trimmed, false});
  });
  return QStringLiteral("Added. ") + render(chatID);
}

QString AgentChecklist::nextTask(const QString& chatID) const {
  const QList<ChecklistItem> steps = items(chatID);
  if (steps.isEmpty()) return aiText(kAddTasksFirst);
  for (const ChecklistItem& step : steps) {
    if (!step.done) return QStringLiteral("Next: ") + step.text + u'\n' + listing(steps);
  }
  return aiText(kAllTasksComplete);
}

QString AgentChecklist::completeCurrent(const QString& chatID) {
  const QList<ChecklistItem> steps = items(chatID);
  for (qsizetype i = 0; i < steps.size(); ++i) {
    if (steps[i].done) continue;
    itemsByChat.modify([&](QHash<QString, QList<ChecklistItem>>& all) { all[chatID][i].done = true; });
    return QStringLiteral("Completed: ") + steps[i].text + u'\n' + render(chatID);
  }
  return aiText(kNothingToComplete);
}

void AgentChecklist::reset(const QString& chatID) {
  cellsReadByChat.modify([&](QHash<QString, std::int64_t>& counts) { counts.insert(chatID, 0); });
  itemsByChat.modify([&](QHash<QString, QList<ChecklistItem>>& all) { all.insert(chatID, {}); });
}

void AgentChecklist::forget(const QString& chatID) {
  itemsByChat.modify([&](QHash<QString, QList<ChecklistItem>>& all) { all.remove(chatID); });
  cellsReadByChat.modify([&](QHash<QString, std::int64_t>& counts) { counts.remove(chatID); });
}

void AgentChecklist::addCellsRead(std::int64_t count, const QString& chatID) {
  cellsReadByChat.modify([&](QHash<QString, std::int64_t>& counts) { counts[chatID] += count; });
}

std::optional<std::int64_t> AgentChecklist::cellsRead(const QString& chatID) const {
  const auto it = cellsReadByChat->constFind(chatID);
  if (it == cellsReadByChat->cend()) return std::nullopt;
  return *it;
}

}  // namespace WendriftAI
