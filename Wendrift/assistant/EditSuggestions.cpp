#include "assistant/EditSuggestions.h"

#include <QPointer>

#include <algorithm>

#include <WendriftKit/Continuation.h>


namespace Wendrift {

namespace {

bool anyHunk(const EditSuggestion& suggestion, HunkDecision decision) {
  const QList<EditHunk> hunks = suggestion.hunks();
  return std::any_of(hunks.cbegin(), hunks.cend(), [&](const EditHunk& hunk) { return hunk.decision == decision; });
}

}  // namespace

EditSuggestionsService::EditSuggestionsService(Hooks hooks, WendriftKit::Observable<QSet<QString>>& suggestionReviewTabs)
    : m_hooks(std::move(hooks)), m_suggestionReviewTabs(suggestionReviewTabs) {}

EditSuggestionsService::~EditSuggestionsService() {
  // No tool stays suspended on a service that is gone.
  const QList<PendingEditSuggestion> left = pendingSuggestionsByChat->values();
  for (const PendingEditSuggestion& pending : left)
    if (pending.resume) pending.resume(dismissalText());
}

QString EditSuggestionsService::dismissalText() {
  return QStringLiteral("The suggestion was dismissed before review — the editor was left unchanged.");
}

QString EditSuggestionsService::busyTabText() { return suggestionBusyDocumentText(); }

std::optional<QString> EditSuggestionsService::writeEditor(const QString& text, const QString& tabID) {
  if (m_hooks.documentLoading(tabID))
    return QStringLiteral("The editor's document was still loading, so nothing was written — the editor was left "
                          "unchanged. Try again in a moment.");
  const std::optional<NotebookCell> cell = m_hooks.firstCell(tabID);
  if (!cell) return QStringLiteral("The query editor has no text to write into, so nothing was written.");
  m_hooks.writeCell(cell->id, text, tabID);
  return std::nullopt;
}

WendriftKit::Task<QString> EditSuggestionsService::requestEditSuggestion(QString original, QString proposed,
                                                                         QString tabID, QString chatID,
                                                                         QString toolCallID,
                                                                         std::optional<QList<nlohmann::json>> specs) {
  if (const std::optional<QString> refused = EditDiff::refusal(proposed)) co_return *refused;
  // One live suggestion per tab: another chat's would hide behind it in the review.
  if (const std::optional<PendingEditSuggestion> live = pendingEditSuggestion(tabID); live && live->chatID != chatID)
    co_return busyTabText();
  EditSuggestion suggestion{original, proposed, EditDiff::segments(original, proposed)};
  const ToolPermission level = m_hooks.writeEditorLevel(tabID);
  // Option queries run on the user's connection: a set that adds or changes one is always reviewed.
  const bool optionQueries = hasSuggestionSpecs(specs) && m_hooks.specsChangeOptionQueries(*specs, tabID);
  const bool applyAtOnce = level == ToolPermission::automatic && !optionQueries;
  QString reply;
  if (!suggestion.hunks().isEmpty()) {
    if (applyAtOnce) {
      suggestion.setAllDecisions(HunkDecision::accept);
      if (const std::optional<QString> notWritten = writeEditor(suggestion.resultText(), tabID)) co_return *notWritten;
      co_return suggestion.outcomeMessage() + applySuggestionParameters(m_hooks, specs, tabID);
    }
    reply = co_await stageEditReview(std::move(suggestion), std::move(specs), tabID, chatID, toolCallID);
    co_return reply;
  }
  if (hasSuggestionSpecs(specs) && m_hooks.specsChangeParameters(*specs, tabID)) {
    if (applyAtOnce) {
      const ParamToolResult<QString> applied = m_hooks.applyParameterSpecs(*specs, tabID);
      if (const auto* failure = std::get_if<ParamToolError>(&applied))
        co_return QStringLiteral("Parameter rejected: ") + failure->message;
      co_return QStringLiteral("The SQL was unchanged; applied ") + std::get<QString>(applied) + u'.';
    }
    reply = co_await stageEditReview(std::move(suggestion), std::move(specs), tabID, chatID, toolCallID);
    co_return reply;
  }
  co_return QStringLiteral("No changes to suggest — the proposed SQL is identical to the editor.");
}

WendriftKit::Task<QString> EditSuggestionsService::stageEditReview(EditSuggestion suggestion,
                                                                   std::optional<QList<nlohmann::json>> specs,
                                                                   QString tabID, QString chatID, QString toolCallID) {
  QPointer<EditSuggestionsService> self(this);
  WendriftKit::Continuation<QString> box;
  PendingEditSuggestion pending = makePending(std::move(suggestion), std::move(specs), tabID, chatID, toolCallID);
  pending.resume = [box](const QString& text) { box.resume(text); };

  // A second suggestion of the chat replaces the first, whose tool hears it was dismissed rather
  // than waiting for ever.
  const auto replaced = pendingSuggestionsByChat->constFind(chatID);
  const std::optional<PendingEditSuggestion> previous =
      replaced == pendingSuggestionsByChat->cend() ? std::nullopt : std::optional(*replaced);
  pendingSuggestionsByChat.modify([&](QHash<QString, PendingEditSuggestion>& map) { map.insert(chatID, pending); });
  if (previous) {
    if (m_hooks.dismissNotice) m_hooks.dismissNotice(previous->id);
    if (previous->resume) previous->resume(dismissalText());
  }
  if (m_hooks.notify) m_hooks.notify(pending.id, tabID);

  // Every argument a local first: GCC 12 mishandled temporaries inside a co_await expression.
  QString dismissal = dismissalText();
  std::function<void()> dismissLater = [self, chatID, id = pending.id] {
    if (self && self->pendingSuggestionsByChat->value(chatID).id == id) self->dismissPendingEditSuggestion(chatID);
  };
  WendriftKit::Task<QString> outcome = awaitSuggestionOutcome(std::move(box), std::move(dismissal), std::move(dismissLater));
  QString text = co_await std::move(outcome);
  co_return text;
}

PendingEditSuggestion EditSuggestionsService::makePending(EditSuggestion suggestion,
                                                          std::optional<QList<nlohmann::json>> specs,
                                                          const QString& tabID, const QString& chatID,
                                                          const QString& toolCallID) const {
  PendingEditSuggestion pending;
  pending.id = chatID + u'/' + toolCallID;
  pending.chatID = chatID;
  pending.toolCallID = toolCallID;
  pending.tabID = tabID;
  const std::optional<SessionTab> found = m_hooks.tab(tabID);
  pending.editorName = found ? found->title : QStringLiteral("Query");
  pending.suggestion = std::move(suggestion);
  pending.parameterSpecs = std::move(specs);
  return pending;
}

std::optional<PendingEditSuggestion> EditSuggestionsService::pendingEditSuggestion(const QString& chatID,
                                                                                   const QString& toolCallID) const {
  const auto found = pendingSuggestionsByChat->constFind(chatID);
  if (found == pendingSuggestionsByChat->cend() || found->toolCallID != toolCallID) return std::nullopt;
  return *found;
}

std::optional<PendingEditSuggestion> EditSuggestionsService::pendingEditSuggestion(const QString& tabID) const {
  for (const PendingEditSuggestion& pending : pendingSuggestionsByChat.get())
    if (pending.tabID == tabID) return pending;
  return std::nullopt;
}

void EditSuggestionsService::decideHunk(const QString& chatID, const QString& toolCallID, const QString& hunkID,
                                        HunkDecision decision) {
  if (!pendingEditSuggestion(chatID, toolCallID)) return;
  pendingSuggestionsByChat.modify(
      [&](QHash<QString, PendingEditSuggestion>& map) { map[chatID].suggestion.setDecision(decision, hunkID); });
  const PendingEditSuggestion now = pendingSuggestionsByChat->value(chatID);
  if (anyHunk(now.suggestion, HunkDecision::pending)) return;
  finishEditReview(now, anyHunk(now.suggestion, HunkDecision::accept));
}

void EditSuggestionsService::decideAllHunks(const QString& chatID, const QString& toolCallID, HunkDecision decision) {
  if (!pendingEditSuggestion(chatID, toolCallID)) return;
  pendingSuggestionsByChat.modify(
      [&](QHash<QString, PendingEditSuggestion>& map) { map[chatID].suggestion.setAllDecisions(decision); });
  finishEditReview(pendingSuggestionsByChat->value(chatID), decision == HunkDecision::accept);
}

void EditSuggestionsService::endSuggestion(PendingEditSuggestion pending, const QString& text) {
  pendingSuggestionsByChat.modify([&](QHash<QString, PendingEditSuggestion>& map) { map.remove(pending.chatID); });
  m_suggestionReviewTabs.modify([&](QSet<QString>& tabs) { tabs.remove(pending.tabID); });
  if (m_hooks.dismissNotice) m_hooks.dismissNotice(pending.id);
  if (pending.resume) pending.resume(text);
}

void EditSuggestionsService::finishEditReview(PendingEditSuggestion pending, bool accepted) {
  // The entry goes first, so the reconcile that the write below sets off finds nothing to do.
  pendingSuggestionsByChat.modify([&](QHash<QString, PendingEditSuggestion>& map) { map.remove(pending.chatID); });
  m_suggestionReviewTabs.modify([&](QSet<QString>& tabs) { tabs.remove(pending.tabID); });
  if (m_hooks.dismissNotice) m_hooks.dismissNotice(pending.id);
  const auto resume = [&](const QString& text) {
    if (pending.resume) pending.resume(text);
  };
  const EditSuggestion& suggestion = pending.suggestion;
  if (!suggestion.hunks().isEmpty() && anyHunk(suggestion, HunkDecision::accept)) {
    // An edit not written is never reported as applied.
    if (const std::optional<QString> notWritten = writeEditor(suggestion.resultText(), pending.tabID)) {
      resume(QStringLiteral("The user accepted edits, but they could not be applied: ") + *notWritten);
      return;
    }
  }
  const QString note = accepted ? applySuggestionParameters(m_hooks, pending.parameterSpecs, pending.tabID) : QString();
  if (suggestion.hunks().isEmpty() && hasSuggestionSpecs(pending.parameterSpecs)) {
    if (accepted) {
      resume(QStringLiteral("The user accepted the parameter changes.") + note);
    } else {
      resume(QStringLiteral("The user discarded the parameter changes — the parameters were left unchanged.") +
             (pending.isHistorical ? QString() : QStringLiteral(" Accept this decision and ask what they'd like to change.")));
    }
    return;
  }
  if (!pending.isHistorical && m_hooks.setTurnEndDirective)
    if (const std::optional<QString> directive = suggestion.followUpDirective())
      m_hooks.setTurnEndDirective(*directive, pending.chatID);
  resume(suggestion.outcomeMessage() + note);
}

void EditSuggestionsService::dismissPendingEditSuggestion(const QString& chatID) {
  const auto found = pendingSuggestionsByChat->constFind(chatID);
  if (found == pendingSuggestionsByChat->cend()) return;
  endSuggestion(*found, dismissalText());
}

void EditSuggestionsService::reconcilePendingEditSuggestion(const QString& tabID) {
  const std::optional<PendingEditSuggestion> pending = pendingEditSuggestion(tabID);
  if (!pending) return;
  if (pending->suggestion.hunks().isEmpty() && hasSuggestionSpecs(pending->parameterSpecs)) return;
  const std::optional<NotebookCell> cell = m_hooks.firstCell(tabID);
  const QString current = cell ? cell->source : QString();
  if (current == pending->suggestion.original) return;
  EditSuggestion rebuilt{current, pending->suggestion.proposed, EditDiff::segments(current, pending->suggestion.proposed)};
  if (rebuilt.hunks().isEmpty()) {
    endSuggestion(*pending, QStringLiteral("The user edited the editor to exactly match the proposal while it was "
                                           "pending — nothing left to review; the editor already contains the "
                                           "proposed SQL."));
    return;
  }
  pendingSuggestionsByChat.modify(
      [&](QHash<QString, PendingEditSuggestion>& map) { map[pending->chatID].suggestion = std::move(rebuilt); });
}

}  // namespace Wendrift
