#include "documents/UndoManager.h"

#include <QMetaObject>

#include <WendriftKit/Observable.h>

namespace Wendrift {

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(const QObject* target, Action action) {
  WendriftKit::detail::checkMainThread("UndoManager::registerUndo");
  ++m_changeCount;
  if (m_undoing || m_redoing) {
    m_building.push_back({target, std::move(action)});
    return;
  }
  if (m_openDepth == 0 && !m_eventGroupOpen) {
    if (!m_groupsByEvent) {
      m_redo.clear();
      pushUndo(Group{{target, std::move(action)}});
      return;
    }
    m_eventGroupOpen = true;
    QMetaObject::invokeMethod(this, &UndoManager::closeEventGroup, Qt::QueuedConnection);
  }
  m_open.push_back({target, std::move(action)});
}

void UndoManager::beginUndoGrouping() {
  if (m_openDepth++ == 0 && m_eventGroupOpen) closeEventGroup();
}

void UndoManager::endUndoGrouping() {
  if (m_openDepth == 0) return;
  if (--m_openDepth == 0 && !m_open.empty()) {
    m_redo.clear();
    pushUndo(std::exchange(m_open, {}));
  }
}

void UndoManager::closeEventGroup() {
  if (!m_eventGroupOpen) return;
  m_eventGroupOpen = false;
  if (m_openDepth == 0 && !m_open.empty()) {
    m_redo.clear();
    pushUndo(std::exchange(m_open, {}));
  }
}

void UndoManager::pushUndo(Group group) {
  m_undo.push_back(std::move(group));
  if (m_levels > 0)
    while (static_cast<int>(m_undo.size()) > m_levels) m_undo.pop_front();
  Q_EMIT stacksChanged();
}

void UndoManager::setLevelsOfUndo(int levels) {
  m_levels = std::max(0, levels);
  if (m_levels > 0)
    while (static_cast<int>(m_undo.size()) > m_levels) m_undo.pop_front();
}

bool UndoManager::canUndo() const { return !m_undo.empty() || !m_open.empty(); }

bool UndoManager::canRedo() const { return !m_redo.empty() && m_open.empty(); }

void UndoManager::runGroup(Group group, bool undoing) {
  ++m_changeCount;
  (undoing ? m_undoing : m_redoing) = true;
  m_building.clear();
  for (auto it = group.rbegin(); it != group.rend(); ++it) it->action();
  (undoing ? m_undoing : m_redoing) = false;
  Group inverse = std::exchange(m_building, {});
  if (!inverse.empty()) {
    if (undoing) {
      m_redo.push_back(std::move(inverse));
    } else {
      m_undo.push_back(std::move(inverse));
    }
  }
  Q_EMIT stacksChanged();
}

void UndoManager::undo() {
  if (m_undoing || m_redoing) return;
  closeEventGroup();
  while (m_openDepth > 0) endUndoGrouping();
  if (m_undo.empty()) return;
  Group group = std::move(m_undo.back());
  m_undo.pop_back();
  runGroup(std::move(group), true);
}

void UndoManager::redo() {
  if (m_undoing || m_redoing || m_redo.empty()) return;
  Group group = std::move(m_redo.back());
  m_redo.pop_back();
  runGroup(std::move(group), false);
}

void UndoManager::removeAllActions() {
  ++m_changeCount;
  m_undo.clear();
  m_redo.clear();
  m_open.clear();
  Q_EMIT stacksChanged();
}

void UndoManager::removeAllActions(const QObject* target) {
  ++m_changeCount;
  auto strip = [target](Group& group) {
    std::erase_if(group, [target](const Entry& e) { return e.target == target; });
  };
  auto stripStack = [&](std::deque<Group>& stack) {
    for (Group& group : stack) strip(group);
    std::erase_if(stack, [](const Group& g) { return g.empty(); });
  };
  stripStack(m_undo);
  stripStack(m_redo);
  strip(m_open);
  strip(m_building);
  Q_EMIT stacksChanged();
}

}  // namespace Wendrift
