#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include <WendriftKit/Observable.h>

#include "WendriftAI/Chat.h"

namespace WendriftAI {

// The plan the model keeps for one reply of each chat through its task tools, and the texts those
// tools hand back. A reply starts with an empty plan; a chat's plan goes with the chat.
// Main thread only.
class AgentChecklist {
 public:
  // The steps of each chat in the order they were added.
  WendriftKit::Observable<QHash<QString, QList<ChecklistItem>>> itemsByChat;
  // Sample rows the assistant was shown in the chat's current reply.
  WendriftKit::Observable<QHash<QString, std::int64_t>> cellsReadByChat;

  QList<ChecklistItem> items(const QString& chatID) const { return itemsByChat->value(chatID); }
  QString addTask(const QString& text, const QString& chatID);
  QString nextTask(const QString& chatID) const;
  QString completeCurrent(const QString& chatID);
  QString render(const QString& chatID) const;
  // An empty plan and a count of 0 (entries are set, not removed).
  void reset(const QString& chatID);
  // Drops both entries of the chat.
  void forget(const QString& chatID);
  // Adds `count` to the chat's count (from 0 when it has none).
  void addCellsRead(std::int64_t count, const QString& chatID);
  std::optional<std::int64_t> cellsRead(const QString& chatID) const;
};

}  // namespace WendriftAI
