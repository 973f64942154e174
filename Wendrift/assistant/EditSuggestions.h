#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "assistant/EditDiff.h"
#include "assistant/SuggestionHooks.h"
#include "assistant/StagedSuggestionInfo.h"
#include "parameters/ParamToolError.h"
#include "records/ConnectionPermissions.h"
#include "records/NotebookCell.h"
#include "records/SessionTab.h"

namespace Wendrift {

// A proposed editor text waiting for the user's review, one per chat at most.
struct PendingEditSuggestion {
  // The chat's id and the tool call's, joined by "/": call ids repeat across chats.
  QString id;
  QString chatID;
  QString toolCallID;
  QString tabID;
  QString editorName;
  EditSuggestion suggestion;
  std::optional<QList<nlohmann::json>> parameterSpecs;
  // Delivers the tool's result; only the first call counts. A historical suggestion's does nothing.
  std::function<void(const QString&)> resume;
  bool isHistorical = false;

  // Nothing to review but the parameters: no hunk and a non-empty parameter set.
  bool isParameterOnly() const {
    return suggestion.hunks().isEmpty() && parameterSpecs && !parameterSpecs->isEmpty();
  }

  bool operator==(const PendingEditSuggestion& other) const {
    return id == other.id && chatID == other.chatID && toolCallID == other.toolCallID && tabID == other.tabID &&
           editorName == other.editorName && suggestion == other.suggestion &&
           parameterSpecs == other.parameterSpecs && isHistorical == other.isHistorical;
  }
};

// The assistant's suggestions for a query tab's editor: written at once where the connection lets
// the assistant edit without asking, else staged for the user's review while the tool waits; each
// staged suggestion ends once (decided, dismissed, or overtaken by the user's own edits) and its
// tool hears what was and was not applied. Main thread only.
class EditSuggestionsService final : public QObject {
 public:
  struct Hooks : SuggestionHooks {
    // True while the tab's document is still being read (a write would be dropped).
    std::function<bool(const QString& tabID)> documentLoading;
    std::function<std::optional<NotebookCell>(const QString& tabID)> firstCell;
    std::function<void(const QString& cellID, const QString& text, const QString& tabID)> writeCell;
    // Whether the chat already waits for the user (an approval or any suggestion).
    std::function<bool(const QString& chatID)> chatAwaitingUser;
    // Brings the tab's review on screen.
    std::function<void(const QString& tabID)> openReview;
  };

  EditSuggestionsService(Hooks hooks, WendriftKit::Observable<QSet<QString>>& suggestionReviewTabs);
  ~EditSuggestionsService() override;

  WendriftKit::Observable<QHash<QString, PendingEditSuggestion>> pendingSuggestionsByChat;

  // The tool's result for a proposal against the editor's current text.
  WendriftKit::Task<QString> requestEditSuggestion(QString original, QString proposed, QString tabID, QString chatID,
                                                   QString toolCallID, std::optional<QList<nlohmann::json>> specs);
  // Both ids count: call ids repeat across chats.
  std::optional<PendingEditSuggestion> pendingEditSuggestion(const QString& chatID, const QString& toolCallID) const;
  // The tab's live suggestion: the first entry, in the map's own order, for the tab.
  std::optional<PendingEditSuggestion> pendingEditSuggestion(const QString& tabID) const;
  void decideHunk(const QString& chatID, const QString& toolCallID, const QString& hunkID, HunkDecision decision);
  void decideAllHunks(const QString& chatID, const QString& toolCallID, HunkDecision decision);
  void dismissPendingEditSuggestion(const QString& chatID);
  // After any change of the tab's cell sources.
  void reconcilePendingEditSuggestion(const QString& tabID);
  bool isAwaitingUser(const QString& chatID) const { return pendingSuggestionsByChat->contains(chatID); }
  // Stages a past suggest_changes_for_editor call again, against the editor's text of now, and
  // opens its review. Its decisions write the editor like a live one's; nobody hears of them.
  // Does nothing when the arguments are absent or give no "sql" text, when the chat already waits
  // for the user, when another chat's suggestion is under review on the tab, or when nothing
  // would change.
  void reopenEditSuggestion(const QString& tabID, const QString& chatID, const QString& toolCallID,
                            const std::optional<QString>& argumentsJSON);
  // The editor suggestion the call staged, as its transcript row shows it; none when it has none.
  std::optional<StagedSuggestionInfo> stagedSuggestionInfo(const QString& chatID, const QString& toolCallID) const;

  static QString dismissalText();
  static QString busyTabText();

 private:
  WendriftKit::Task<QString> stageEditReview(EditSuggestion suggestion, std::optional<QList<nlohmann::json>> specs,
                                             QString tabID, QString chatID, QString toolCallID);
  // A pending entry for the chat's call on the tab, its editor named after the tab.
  PendingEditSuggestion makePending(EditSuggestion suggestion, std::optional<QList<nlohmann::json>> specs,
                                    const QString& tabID, const QString& chatID, const QString& toolCallID) const;
  // By value: the entry it ends is removed from the map first.
  void finishEditReview(PendingEditSuggestion pending, bool accepted);
  // Removes the entry, its tab's review and its notice, then resumes its tool with `text`.
  void endSuggestion(PendingEditSuggestion pending, const QString& text);
  // Writes the text into the tab's first cell; the reason when it could not.
  std::optional<QString> writeEditor(const QString& text, const QString& tabID);

  Hooks m_hooks;
  WendriftKit::Observable<QSet<QString>>& m_suggestionReviewTabs;
};

}  // namespace Wendrift
