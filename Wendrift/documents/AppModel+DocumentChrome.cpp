// What the document chrome asks of the model: the review and assistant states of a tab and its
// bottom panel's view state.
#include "model/AppModel.h"

#include <QPointer>

#include "shell/WindowState.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

const QString kMCPProfile = QStringLiteral("mcp");
constexpr auto kBottomHeightSaveDelay = std::chrono::milliseconds(400);

}  // namespace

bool AppModel::isReviewingSuggestion(const QString& tabID) const {
  return suggestionReviewTabs->contains(tabID) || diffViewTabs->contains(tabID);
}

std::optional<QString> AppModel::assistantDisabledReason(const QString& tabID) const {
  if (profileID(tabID) == kMCPProfile) return QStringLiteral("Assistant is disabled in the MCP profile");
  return std::nullopt;
}

bool AppModel::isAssistantShown(const QString& tabID, const WindowState* window) const {
  if (profileID(tabID) == kMCPProfile) return false;
  const WindowState* shown = window ? window : focusedWindowState.data();
  if (shown && shown->assistantPinned.get()) return true;
  const auto found = tab(tabID);
  return found && found->assistantOpen;
}

void AppModel::setAssistantShown(bool shown, const QString& tabID, WindowState* window) {
  WindowState* target = window ? window : focusedWindowState.data();
  if (!shown && target && target->assistantPinned.get()) setAssistantPinned(false, target);
  const auto owner = profileID(tabID);
  if (!owner) return;
  bool changed = false;
  tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) {
    for (SessionTab& tab : lists[*owner]) {
      if (tab.id == tabID && tab.assistantOpen != shown) {
        tab.assistantOpen = shown;
        changed = true;
      }
    }
  });
  if (changed) persistChange(Persist::Tab{tabID});
}

void AppModel::setBottomHeight(double height, const QString& tabID) {
  const auto found = bottomHeightByTab->constFind(tabID);
  if (found != bottomHeightByTab->cend() && *found == height) return;
  bottomHeightByTab.modify([&](auto& heights) { heights.insert(tabID, height); });
  auto& save = m_bottomHeightSaves[tabID];
  if (!save) save = std::make_unique<WendriftKit::Debouncer>(clock(), kBottomHeightSaveDelay);
  QPointer<AppModel> self(this);
  save->schedule([self, tabID] {
    if (self) self->persistChange(Persist::TabViewState{tabID});
  });
}

bool AppModel::bottomHeightSavePending(const QString& tabID) const {
  const auto found = m_bottomHeightSaves.find(tabID);
  return found != m_bottomHeightSaves.end() && found->second->isPending();
}

void AppModel::setBottomOpen(bool open, const QString& tabID) {
  const auto found = bottomOpenByTab->constFind(tabID);
  if (found != bottomOpenByTab->cend() && *found == open) return;
  bottomOpenByTab.modify([&](auto& states) { states.insert(tabID, open); });
  persistChange(Persist::TabViewState{tabID});
}

void AppModel::setBottomSection(const QString& section, const QString& tabID) {
  const auto found = bottomSectionByTab->constFind(tabID);
  if (found != bottomSectionByTab->cend() && *found == section) return;
  bottomSectionByTab.modify([&](auto& sections) { sections.insert(tabID, section); });
  persistChange(Persist::TabViewState{tabID});
}

}  // namespace Wendrift
