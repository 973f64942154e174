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

#include "assistant/NotebookSuggestion.h"
#include "assistant/SuggestionHooks.h"

namespace Wendrift {

class DocumentStore;

// A proposed batch of cell changes waiting for the user's review, one per chat at most.
struct PendingNotebookSuggestion {
  // The chat's id and the tool call's, joined by "/": call ids repeat across chats.
  QString id;
  QString chatID;
  QString toolCallID;
  QString tabID;
  QString editorName;
  NotebookSuggestion suggestion;
  std::optional<QList<nlohmann::json>> parameterSpecs;
  // Delivers the tool's result; only the first call counts. A historical suggestion's does nothing.
  std::function<void(const QString&)> resume;
  bool isHistorical = false;

  bool operator==(const PendingNotebookSuggestion& other) const {
    return id == other.id && chatID == other.chatID && toolCallID == other.toolCallID && tabID == other.tabID &&
           editorName == other.editorName && suggestion == other.suggestion &&
           parameterSpecs == other.parameterSpecs && isHistorical == other.isHistorical;
  }
  // Nothing to review but the parameters.
  bool isParametersOnly() const { return suggestion.changes.isEmpty() && parameterSpecs && !parameterSpecs->isEmpty(); }
};

// "parameter changes" for a parameters-only batch, else "N cell change(s)".
QString notebookSuggestionSummary(const PendingNotebookSuggestion& pending);

// The assistant's cell changes to a notebook: written at once where the connection lets the
// assistant edit without asking, else staged for the user's review while the tool waits. Each
// staged batch ends once (decided, dismissed, or overtaken by the user's own edits) and its tool
// hears what was and was not written. Main thread only.
class NotebookSuggestionsService final : public QObject {
 public:
  struct Hooks : SuggestionHooks {
    // Whether the chat waits on the user for anything (an approval, any suggestion).
    std::function<bool(const QString& chatID)> chatAwaitingUser;
    // Shows the tab's review: the tab joins the review set and becomes the active tab.
    std::function<void(const QString& tabID)> openReview;
  };

  NotebookSuggestionsService(Hooks hooks, DocumentStore& store, WendriftKit::Observable<QSet<QString>>& suggestionReviewTabs);
  ~NotebookSuggestionsService() override;

  WendriftKit::Observable<QHash<QString, PendingNotebookSuggestion>> pendingNotebookSuggestionsByChat;

  // The tool's result for the proposed operations (and full parameter set) on the tab: written at
  // once, staged and awaited, or why nothing was.
  WendriftKit::Task<QString> suggestNotebookChanges(QList<nlohmann::json> operations,
                                                    std::optional<QList<nlohmann::json>> specs, QString tabID,
                                                    QString chatID, QString toolCallID);
  // Stages the batch and waits for the end of its review.
  WendriftKit::Task<QString> requestNotebookSuggestion(QList<CellChange> changes, QList<SnapshotCell> baseCells,
                                                       QString tabID, QString chatID, QString toolCallID,
                                                       std::optional<QList<nlohmann::json>> specs);
  // Accepts and writes the whole batch without review.
  QString autoApplyNotebookChanges(QList<CellChange> changes, const QString& tabID,
                                   const std::optional<QList<nlohmann::json>>& specs);

  // Both ids count: call ids repeat across chats.
  std::optional<PendingNotebookSuggestion> pendingNotebookSuggestion(const QString& chatID, const QString& toolCallID) const;
  // The tab's live suggestion: the first entry, in the map's own order, for the tab.
  std::optional<PendingNotebookSuggestion> pendingNotebookSuggestion(const QString& tabID) const;
  void decideNotebookChange(const QString& chatID, const QString& toolCallID, const QString& changeID,
                            HunkDecision decision);
  void decideAllNotebookChanges(const QString& chatID, const QString& toolCallID, HunkDecision decision);
  void dismissPendingNotebookSuggestion(const QString& chatID);
  // After any change of the tab's cells.
  void reconcilePendingNotebookSuggestion(const QString& tabID);
  // Opens a past call's proposal for review again, as a suggestion whose outcome goes nowhere.
  void reopenNotebookSuggestion(const QString& tabID, const QString& chatID, const QString& toolCallID,
                                const std::optional<QString>& argumentsJSON);
  bool isAwaitingUser(const QString& chatID) const { return pendingNotebookSuggestionsByChat->contains(chatID); }

  // Writes the accepted changes in three passes (updates, adds in list order, deletes), then
  // resolves the tab's open chart bindings. Returns one reason per accepted change not written.
  QStringList applyAcceptedNotebookChanges(const QList<CellChange>& changes, const QString& tabID);
  void resolveChartBindings(const QString& tabID);

  static QString dismissalText();
  static QString busyTabText();

 private:
  WendriftKit::Task<QString> stageNotebookReview(PendingNotebookSuggestion pending);
  // By value: the entry it ends is removed from the map first.
  void finishNotebookReview(PendingNotebookSuggestion pending, bool accepted);
  // Removes the entry, its tab's review and its notice, then resumes its tool with `text`.
  void endSuggestion(const PendingNotebookSuggestion& pending, const QString& text);
  void removeEntry(const PendingNotebookSuggestion& pending);
  // What the tool hears of a decided batch, saying plainly what could not be written.
  QString outcomeText(const NotebookSuggestion& suggestion, const QStringList& notWritten) const;
  PendingNotebookSuggestion makePending(const QString& tabID, const QString& chatID, const QString& toolCallID) const;

  Hooks m_hooks;
  DocumentStore& m_store;
  WendriftKit::Observable<QSet<QString>>& m_suggestionReviewTabs;
};

}  // namespace Wendrift
