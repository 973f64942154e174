#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>

#include "editor/find/EditorFindController.h"

namespace Wendrift {

// The find controllers of the tabs' editors, one per tab, made on first use and kept for the
// life of the service, so a tab's find bar and search survive its views. `isFindable` tells the
// find command which tabs have editors (query and notebook tabs). Main thread only.
class EditorFindService final {
 public:
  explicit EditorFindService(std::function<bool(const QString& tabID)> isFindable)
      : m_isFindable(std::move(isFindable)) {}
  EditorFindService(const EditorFindService&) = delete;
  EditorFindService& operator=(const EditorFindService&) = delete;

  // The tab's find controller; the same one for the life of the service.
  EditorFindController& findController(const QString& tabID) {
    std::unique_ptr<EditorFindController>& slot = m_controllers[tabID];
    if (!slot) slot = std::make_unique<EditorFindController>();
    return *slot;
  }
  // The find command: for a tab with editors, shows its controller's bar and searches.
  void openFind(const QString& tabID) {
    if (m_isFindable && m_isFindable(tabID)) findController(tabID).show();
  }

 private:
  std::function<bool(const QString&)> m_isFindable;
  std::unordered_map<QString, std::unique_ptr<EditorFindController>> m_controllers;
};

}  // namespace Wendrift
