#include "WendriftKit/UndoManager.h"

#include <algorithm>

#include "WendriftKit/Executor.h"

namespace WendriftKit {

UndoManager::UndoManager() : m_eventToken(std::make_shared<std::uint64_t>(0)) {}

UndoManager::~UndoManager() { m_owner.check("UndoManager::~UndoManager"); }

void UndoManager::setLevelsOfUndo(int levels) {
  m_owner.check("UndoManager::setLevelsOfUndo");
  m_levels = std::max(levels, 0);
  if (m_levels == 0) return;
  for (std::vector<Group>* stack : {&m_undo, &m_redo}) {
    if (int(stack->size()) > m_levels) stack->erase(stack->begin(), stack->end() - m_levels);
  }
}

void UndoManager::beginUndoGrouping() {
  m_owner.check("UndoManager::beginUndoGrouping");
  ++m_level;
}

void UndoManager::endUndoGrouping() {
  m_owner.check("UndoManager::endUndoGrouping");
  if (m_level == 0) return;
  if (--m_level > 0) return;
  m_eventGroupOpen = false;
  ++*m_eventToken;
  if (m_open.empty()) return;
  Group group = std::move(m_open);
  m_open.clear();
  if (m_undoing) {
    push(m_redo, std::move(group));
  } else {
    push(m_undo, std::move(group));
  }
  changed();
}

void UndoManager::registerUndo(const void* target, Handler handler) {
  m_owner.check("UndoManager::registerUndo");
  if (m_level == 0) {
    if (!m_groupsByEvent) {
      // A lone registration is a step of its own.
      beginUndoGrouping();
      m_open.push_back(Action{target, std::move(handler)});
      if (!m_undoing && !m_redoing) m_redo.clear();
      endUndoGrouping();
      return;
    }
    beginUndoGrouping();
    m_eventGroupOpen = true;
    const std::uint64_t token = ++*m_eventToken;
    Executor* executor = Executor::current();
    std::weak_ptr<std::uint64_t> weak = m_eventToken;
    if (!executor || !executor->post([this, weak, token] {
          const auto alive = weak.lock();
          if (alive && *alive == token && m_eventGroupOpen) closeEventGroup();
        })) {
      m_open.push_back(Action{target, std::move(handler)});
      if (!m_undoing && !m_redoing) m_redo.clear();
      closeEventGroup();
      return;
    }
  }
  m_open.push_back(Action{target, std::move(handler)});
  if (!m_undoing && !m_redoing) m_redo.clear();
}

void UndoManager::closeEventGroup() {
  m_eventGroupOpen = false;
  while (m_level > 0) endUndoGrouping();
}

void UndoManager::removeAllActions() {
  m_owner.check("UndoManager::removeAllActions");
  const bool hadAny = !m_undo.empty() || !m_redo.empty() || !m_open.empty();
  m_undo.clear();
  m_redo.clear();
  m_open.clear();
  if (hadAny) changed();
}

void UndoManager::removeAllActions(const void* target) {
  m_owner.check("UndoManager::removeAllActions");
  bool removed = false;
  const auto drop = [&](Group& group) {
    const auto before = group.size();
    std::erase_if(group, [&](const Action& action) { return action.target == target; });
    removed = removed || group.size() != before;
  };
  for (std::vector<Group>* stack : {&m_undo, &m_redo}) {
    for (Group& group : *stack) drop(group);
    std::erase_if(*stack, [](const Group& group) { return group.empty(); });
  }
  drop(m_open);
  if (removed) changed();
}

bool UndoManager::canUndo() const {
  m_owner.check("UndoManager::canUndo");
  return !m_undo.empty() || (m_eventGroupOpen && !m_open.empty());
}

bool UndoManager::canRedo() const {
  m_owner.check("UndoManager::canRedo");
  return !m_redo.empty();
}

void UndoManager::undo() {
  m_owner.check("UndoManager::undo");
  if (m_undoing || m_redoing) return;
  if (m_eventGroupOpen) closeEventGroup();
  if (m_level > 0) return;  // an explicit group is still being built
  perform(m_undo, true);
}

void UndoManager::redo() {
  m_owner.check("UndoManager::redo");
  if (m_undoing || m_redoing || m_level > 0) return;
  perform(m_redo, false);
}

void UndoManager::perform(std::vector<Group>& from, bool undoing) {
  if (from.empty()) return;
  Group group = std::move(from.back());
  from.pop_back();
  (undoing ? m_undoing : m_redoing) = true;
  // The inverse is built as one group whatever the grouping setting.
  ++m_level;
  for (auto it = group.rbegin(); it != group.rend(); ++it) it->handler();
  --m_level;
  Group inverse = std::move(m_open);
  m_open.clear();
  (undoing ? m_undoing : m_redoing) = false;
  if (!inverse.empty()) push(undoing ? m_redo : m_undo, std::move(inverse));
  changed();
}

void UndoManager::push(std::vector<Group>& stack, Group group) {
  stack.push_back(std::move(group));
  if (m_levels > 0 && int(stack.size()) > m_levels) stack.erase(stack.begin());
}

void UndoManager::changed() const {
  if (m_changed) m_changed();
}

}  // namespace WendriftKit
