#pragma once

#include <functional>

namespace Wendrift {

// The focused window's menu state and actions, as its root view publishes them. An action of a
// kind the window cannot take right now is left empty, which disables its item.
struct MenuContext {
  // The window's active tab is a query or notebook tab.
  bool hasDocument = false;
  // The active tab has a run session.
  bool isRunning = false;
  std::function<void()> deleteTab;
  std::function<void()> openFind;
  std::function<void()> openParameters;
  std::function<void()> toggleSidebar;
  std::function<void()> toggleAssistant;
  std::function<void()> toggleToolPanel;
  std::function<void()> run;
  std::function<void()> stop;
};

}  // namespace Wendrift
