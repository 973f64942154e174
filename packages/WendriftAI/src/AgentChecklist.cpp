#include "WendriftAI/AgentChecklist.h"

namespace WendriftAI {

void AgentChecklist::setCellsRead(std::int64_t count, const QString& chatID) {
  QHash<QString, std::int64_t> counts = cellsReadByChat.get();
  counts.insert(chatID, count);
  cellsReadByChat.set(std::move(counts));
}

}  // namespace WendriftAI
