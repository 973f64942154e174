#pragma once
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace Wendrift {

// A stack of undo steps and one of redo steps, each step a group of actions that run together,
// newest first. Actions are registered with the object they act on, so an object that goes away
// can take its actions out (`removeAllActions(target)`). While a step is undone, the actions it
// registers form the matching redo step, and the other way round.
//
// Grouping: registrations between beginUndoGrouping and endUndoGrouping form one step. With
// `groupsByEvent` on (the default), a registration outside any group opens one that closes at
// the end of the current turn of the event loop, so that one user action is one step.
//
// Threads: main thread only. Actions run on the main thread, inside undo() or redo().
class UndoManager final : public QObject {
  Q_OBJECT
 public:
  using Action = std::function<void()>;

  explicit UndoManager(QObject* parent = nullptr);
  ~UndoManager() override;

  // Adds `action` to the open group (or the one it opens, see above). While undoing it lands in
  // the redo step being built; while redoing, in the undo step. A registration that is neither
  // clears the redo stack.
  void registerUndo(const QObject* target, Action action);
  void beginUndoGrouping();
  void endUndoGrouping();
  bool groupsByEvent() const { return m_groupsByEvent; }
  void setGroupsByEvent(bool on) { m_groupsByEvent = on; }
  // The most undo steps kept; the oldest goes when a new one passes it. 0 means no limit.
  void setLevelsOfUndo(int levels);
  int levelsOfUndo() const { return m_levels; }

  bool canUndo() const;
  bool canRedo() const;
  bool isUndoing() const { return m_undoing; }
  bool isRedoing() const { return m_redoing; }
  // Closes an open group, then runs the newest undo (redo) step's actions, newest first.
  void undo();
  void redo();
  void removeAllActions();
  // Takes every action of `target` out of both stacks; steps left empty go.
  void removeAllActions(const QObject* target);

  // Grows with every registration, undo, redo and removal: an object that extends its own last
  // step (typing coalescing) does so only while nothing else touched the manager since.
  std::uint64_t changeCount() const { return m_changeCount; }

 Q_SIGNALS:
  void stacksChanged();

 private:
  struct Entry {
    const QObject* target = nullptr;
    Action action;
  };
  using Group = std::vector<Entry>;

  void closeEventGroup();
  void pushUndo(Group group);
  void runGroup(Group group, bool undoing);

  std::deque<Group> m_undo;
  std::deque<Group> m_redo;
  Group m_open;
  int m_openDepth = 0;
  bool m_eventGroupOpen = false;
  bool m_groupsByEvent = true;
  int m_levels = 0;
  bool m_undoing = false;
  bool m_redoing = false;
  Group m_building;  // the inverse step while undoing or redoing
  std::uint64_t m_changeCount = 0;
};

}  // namespace Wendrift
