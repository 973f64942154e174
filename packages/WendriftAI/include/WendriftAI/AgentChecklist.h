#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

#include <WendriftKit/Observable.h>

namespace WendriftAI {

// What the assistant has read in each chat, for its checklist of a turn. Main thread only.
class AgentChecklist {
 public:
  // How many result rows the chat's latest summary showed.
  WendriftKit::Observable<QHash<QString, std::int64_t>> cellsReadByChat;

  // Replaces the chat's count.
  void setCellsRead(std::int64_t count, const QString& chatID);
};

}  // namespace WendriftAI
