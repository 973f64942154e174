#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "WendriftKit/OwnerThread.h"

namespace WendriftKit {

// Undo and redo stacks of groups of actions. An action is a handler registered for a target;
// undoing a group runs its handlers, newest first, and whatever they register meanwhile becomes
// the group that redoes it (and the other way round), so an action registers its own inverse.
//
// Grouping: registrations go into the open group. With `groupsByEvent` on (the default), a
// registration made while no group is open opens one that closes when the current event-loop turn
// ends (a job posted to the calling thread's executor; with none, it closes at once), so what one
// turn registers is undone together. Explicit groups nest; only the outermost one becomes a step.
// An empty group leaves no step.
//
// Levels: with `levelsOfUndo` above 0, a stack keeps at most that many groups and drops its
// oldest. Registering outside undo and redo empties the redo stack.
//
// Threads: the thread that made it (the main thread), asserted on every call in debug builds;
// handlers run inside `undo` and `redo`.
class UndoManager {
 public:
  using Handler = std::function<void()>;

  UndoManager();
  ~UndoManager();
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  int levelsOfUndo() const {
    m_owner.check("UndoManager::levelsOfUndo");
    return m_levels;
  }
  // Trims both stacks at once when they hold more.
  void setLevelsOfUndo(int levels);
  bool groupsByEvent() const {
    m_owner.check("UndoManager::groupsByEvent");
    return m_groupsByEvent;
  }
  void setGroupsByEvent(bool groups) {
    m_owner.check("UndoManager::setGroupsByEvent");
    m_groupsByEvent = groups;
  }

  void beginUndoGrouping();
  // Closes the innermost open group; nothing when none is open.
  void endUndoGrouping();
  int groupingLevel() const {
    m_owner.check("UndoManager::groupingLevel");
    return m_level;
  }

  void registerUndo(const void* target, Handler handler);
  void removeAllActions();
  // Drops the target's actions from every group; groups left empty go.
  void removeAllActions(const void* target);

  // An open group counts as a step to undo.
  bool canUndo() const;
  bool canRedo() const;
  bool isUndoing() const {
    m_owner.check("UndoManager::isUndoing");
    return m_undoing;
  }
  bool isRedoing() const {
    m_owner.check("UndoManager::isRedoing");
    return m_redoing;
  }
  // Closes a group left open by the event-loop turn, then undoes the newest step; nothing when
  // there is none. Not while undoing or redoing.
  void undo();
  void redo();

  // Called after every change of what can be undone or redone (a step added, undone, redone or
  // removed).
  void setChangeHandler(std::function<void()> handler) {
    m_owner.check("UndoManager::setChangeHandler");
    m_changed = std::move(handler);
  }

 private:
  struct Action {
    const void* target;
    Handler handler;
  };
  using Group = std::vector<Action>;

  void push(std::vector<Group>& stack, Group group);
  void perform(std::vector<Group>& from, bool undoing);
  void changed() const;
  void closeEventGroup();

  detail::OwnerThread m_owner;
  std::vector<Group> m_undo;
  std::vector<Group> m_redo;
  Group m_open;
  int m_level = 0;
  bool m_eventGroupOpen = false;
  int m_levels = 0;
  bool m_groupsByEvent = true;
  bool m_undoing = false;
  bool m_redoing = false;
  // Tells a posted closing job whether its manager still exists and which group it was for.
  std::shared_ptr<std::uint64_t> m_eventToken;
  std::function<void()> m_changed;
};

}  // namespace WendriftKit
