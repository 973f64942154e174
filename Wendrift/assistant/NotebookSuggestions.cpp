#include "assistant/NotebookSuggestions.h"

#include <QPointer>

#include <WendriftKit/Continuation.h>

#include "assistant/ToolArgs.h"
#include "records/ChartSpec.h"
#include "documents/DocumentStore.h"

namespace Wendrift {

namespace {

std::optional<NotebookCell> cellWithID(const QList<NotebookCell>& cells, const QString& id) {
  for (const NotebookCell& cell : cells)
    if (cell.id == id) return cell;
  return std::nullopt;
}

QString joinedSkips(const QStringList& skipped) { return skipped.join(QStringLiteral("; ")); }

}  // namespace

NotebookSuggestionsService::NotebookSuggestionsService(Hooks hooks, DocumentStore& store,
                                                       WendriftKit::Observable<QSet<QString>>& suggestionReviewTabs)
    : m_hooks(std::move(hooks)), m_store(store), m_suggestionReviewTabs(suggestionReviewTabs) {}

NotebookSuggestionsService::~NotebookSuggestionsService() {
  // No tool stays suspended on a service that is gone.
  const QList<PendingNotebookSuggestion> left = pendingNotebookSuggestionsByChat->values();
  for (const PendingNotebookSuggestion& pending : left)
    if (pending.resume) pending.resume(dismissalText());
}

QString NotebookSuggestionsService::dismissalText() {
  return QStringLiteral("The suggestion was dismissed before review — the notebook was left unchanged.");
}

QString NotebookSuggestionsService::busyTabText() { return suggestionBusyDocumentText(); }

QString NotebookSuggestionsService::outcomeText(const NotebookSuggestion& suggestion, const QStringList& notWritten) const {
  if (notWritten.isEmpty()) return suggestion.outcomeMessage();
  qsizetype accepted = 0;
  for (const CellChange& change : suggestion.changes) accepted += change.decision == HunkDecision::accept ? 1 : 0;
  const qsizetype n = suggestion.changes.size();
  const qsizetype written = accepted - notWritten.size();
  QString text = QStringLiteral("The user accepted %1 of %2 suggested cell change%3, but %4 could not be applied: ")
                     .arg(accepted)
                     .arg(n)
                     .arg(n == 1 ? QString() : QStringLiteral("s"))
                     .arg(notWritten.size()) +
                 notWritten.join(QStringLiteral("; ")) + u'.';
  text += written > 0 ? QStringLiteral(" The other accepted changes were applied to the notebook and saved.")
                      : QStringLiteral(" Nothing was written to the notebook.");
  return text;
}

WendriftKit::Task<QString> NotebookSuggestionsService::suggestNotebookChanges(QList<nlohmann::json> operations,
                                                                              std::optional<QList<nlohmann::json>> specs,
                                                                              QString tabID, QString chatID,
                                                                              QString toolCallID) {
  const NotebookChangeValidation validated = validateNotebookChanges(operations, m_store, tabID);
  const ToolPermission level = m_hooks.writeEditorLevel(tabID);
  // Option queries run on the user's connection: a set that adds or changes one is always reviewed.
  const bool optionQueries = hasSuggestionSpecs(specs) && m_hooks.specsChangeOptionQueries(*specs, tabID);
  const bool applyAtOnce = level == ToolPermission::automatic && !optionQueries;
  if (!validated.changes.isEmpty()) {
    QString reply;
    if (applyAtOnce) {
      reply = autoApplyNotebookChanges(validated.changes, tabID, specs);
    } else {
      reply = co_await requestNotebookSuggestion(validated.changes, snapshotCells(m_store.cells(tabID)), tabID, chatID,
                                                 toolCallID, std::move(specs));
    }
    if (!validated.skipped.isEmpty())
      reply += QStringLiteral(" Skipped (not staged): ") + joinedSkips(validated.skipped) + u'.';
    co_return reply;
  }
  if (hasSuggestionSpecs(specs) && m_hooks.specsChangeParameters(*specs, tabID)) {
    if (!applyAtOnce) {
      QString reply = co_await requestNotebookSuggestion({}, snapshotCells(m_store.cells(tabID)), tabID, chatID,
                                                         toolCallID, std::move(specs));
      co_return reply;
    }
    const ParamToolResult<QString> applied = m_hooks.applyParameterSpecs(*specs, tabID);
    if (const auto* failure = std::get_if<ParamToolError>(&applied))
      co_return QStringLiteral("Parameter rejected: ") + failure->message;
    co_return QStringLiteral("No cell changes; applied ") + std::get<QString>(applied) + u'.';
  }
  if (!validated.skipped.isEmpty())
    co_return QStringLiteral("No applicable changes (") + joinedSkips(validated.skipped) + QStringLiteral(").");
  co_return QStringLiteral("No changes to suggest — the proposed cells match the notebook.");
}

QString NotebookSuggestionsService::autoApplyNotebookChanges(QList<CellChange> changes, const QString& tabID,
                                                             const std::optional<QList<nlohmann::json>>& specs) {
  NotebookSuggestion suggestion{std::move(changes), {}};
  suggestion.setAllDecisions(HunkDecision::accept);
  const QStringList notWritten = applyAcceptedNotebookChanges(suggestion.changes, tabID);
  return outcomeText(suggestion, notWritten) + applySuggestionParameters(m_hooks, specs, tabID);
}

PendingNotebookSuggestion NotebookSuggestionsService::makePending(const QString& tabID, const QString& chatID,
                                                                  const QString& toolCallID) const {
  PendingNotebookSuggestion pending;
  pending.id = chatID + u'/' + toolCallID;
  pending.chatID = chatID;
  pending.toolCallID = toolCallID;
  pending.tabID = tabID;
  const std::optional<SessionTab> found = m_hooks.tab ? m_hooks.tab(tabID) : std::nullopt;
  pending.editorName = found ? found->title : QStringLiteral("Notebook");
  return pending;
}

WendriftKit::Task<QString> NotebookSuggestionsService::requestNotebookSuggestion(
    QList<CellChange> changes, QList<SnapshotCell> baseCells, QString tabID, QString chatID, QString toolCallID,
    std::optional<QList<nlohmann::json>> specs) {
  // One live suggestion per tab: another chat's would hide behind it in the review.
  if (const std::optional<PendingNotebookSuggestion> live = pendingNotebookSuggestion(tabID);
      live && live->chatID != chatID)
    co_return busyTabText();
  PendingNotebookSuggestion pending = makePending(tabID, chatID, toolCallID);
  pending.suggestion = NotebookSuggestion{std::move(changes), std::move(baseCells)};
  pending.parameterSpecs = std::move(specs);
  QString reply = co_await stageNotebookReview(std::move(pending));
  co_return reply;
}

WendriftKit::Task<QString> NotebookSuggestionsService::stageNotebookReview(PendingNotebookSuggestion pending) {
  QPointer<NotebookSuggestionsService> self(this);
  WendriftKit::Continuation<QString> box;
  pending.resume = [box](const QString& text) { box.resume(text); };
  const QString chatID = pending.chatID;

  // A second suggestion of the chat replaces the first, whose tool hears it was dismissed rather
  // than waiting for ever.
  const auto replaced = pendingNotebookSuggestionsByChat->constFind(chatID);
  const std::optional<PendingNotebookSuggestion> previous =
      replaced == pendingNotebookSuggestionsByChat->cend() ? std::nullopt : std::optional(*replaced);
  pendingNotebookSuggestionsByChat.modify(
      [&](QHash<QString, PendingNotebookSuggestion>& map) { map.insert(chatID, pending); });
  if (previous) {
    if (m_hooks.dismissNotice) m_hooks.dismissNotice(previous->id);
    if (previous->resume) previous->resume(dismissalText());
  }
  if (m_hooks.notify) m_hooks.notify(pending.id, pending.tabID);

  // Every argument a local first: GCC 12 mishandled temporaries inside a co_await expression.
  QString dismissal = dismissalText();
  std::function<void()> dismissLater = [self, chatID, id = pending.id] {
    if (self && self->pendingNotebookSuggestionsByChat->value(chatID).id == id) self->dismissPendingNotebookSuggestion(chatID);
  };
  WendriftKit::Task<QString> outcome = awaitSuggestionOutcome(std::move(box), std::move(dismissal), std::move(dismissLater));
  QString text = co_await std::move(outcome);
  co_return text;
}

QString notebookSuggestionSummary(const PendingNotebookSuggestion& pending) {
  if (pending.isParametersOnly()) return QStringLiteral("parameter changes");
  const qsizetype n = pending.suggestion.changes.size();
  return QString::number(n) + QStringLiteral(" cell change") + (n == 1 ? QString() : QStringLiteral("s"));
}

std::optional<PendingNotebookSuggestion> NotebookSuggestionsService::pendingNotebookSuggestion(
    const QString& chatID, const QString& toolCallID) const {
  const auto found = pendingNotebookSuggestionsByChat->constFind(chatID);
  if (found == pendingNotebookSuggestionsByChat->cend() || found->toolCallID != toolCallID) return std::nullopt;
  return *found;
}

std::optional<PendingNotebookSuggestion> NotebookSuggestionsService::pendingNotebookSuggestion(const QString& tabID) const {
  for (const PendingNotebookSuggestion& pending : pendingNotebookSuggestionsByChat.get())
    if (pending.tabID == tabID) return pending;
  return std::nullopt;
}

void NotebookSuggestionsService::decideNotebookChange(const QString& chatID, const QString& toolCallID,
                                                      const QString& changeID, HunkDecision decision) {
  if (!pendingNotebookSuggestion(chatID, toolCallID)) return;
  pendingNotebookSuggestionsByChat.modify(
      [&](QHash<QString, PendingNotebookSuggestion>& map) { map[chatID].suggestion.setDecision(decision, changeID); });
  const PendingNotebookSuggestion now = pendingNotebookSuggestionsByChat->value(chatID);
  if (now.suggestion.anyDecided(HunkDecision::pending)) return;
  finishNotebookReview(now, now.suggestion.anyDecided(HunkDecision::accept));
}

void NotebookSuggestionsService::decideAllNotebookChanges(const QString& chatID, const QString& toolCallID,
                                                          HunkDecision decision) {
  if (!pendingNotebookSuggestion(chatID, toolCallID)) return;
  pendingNotebookSuggestionsByChat.modify(
      [&](QHash<QString, PendingNotebookSuggestion>& map) { map[chatID].suggestion.setAllDecisions(decision); });
  finishNotebookReview(pendingNotebookSuggestionsByChat->value(chatID), decision == HunkDecision::accept);
}

void NotebookSuggestionsService::removeEntry(const PendingNotebookSuggestion& pending) {
  pendingNotebookSuggestionsByChat.modify(
      [&](QHash<QString, PendingNotebookSuggestion>& map) { map.remove(pending.chatID); });
  m_suggestionReviewTabs.modify([&](QSet<QString>& tabs) { tabs.remove(pending.tabID); });
  if (m_hooks.dismissNotice) m_hooks.dismissNotice(pending.id);
}

void NotebookSuggestionsService::endSuggestion(const PendingNotebookSuggestion& pending, const QString& text) {
  removeEntry(pending);
  if (pending.resume) pending.resume(text);
}

void NotebookSuggestionsService::finishNotebookReview(PendingNotebookSuggestion pending, bool accepted) {
  // The entry goes first, so the reconcile that the writes below set off finds nothing to do.
  removeEntry(pending);
  const auto resume = [&](const QString& text) {
    if (pending.resume) pending.resume(text);
  };
  const NotebookSuggestion& suggestion = pending.suggestion;
  const QStringList notWritten = applyAcceptedNotebookChanges(suggestion.changes, pending.tabID);
  const QString note = accepted ? applySuggestionParameters(m_hooks, pending.parameterSpecs, pending.tabID) : QString();
  if (pending.isParametersOnly()) {
    if (accepted) {
      resume(QStringLiteral("The user accepted the parameter changes.") + note);
    } else {
      resume(QStringLiteral("The user discarded the parameter changes — the notebook and parameters were left "
                            "unchanged.") +
             (pending.isHistorical ? QString() : QStringLiteral(" Accept this decision and ask what they'd like to change.")));
    }
    return;
  }
  if (!pending.isHistorical && m_hooks.setTurnEndDirective)
    if (const std::optional<QString> directive = suggestion.followUpDirective())
      m_hooks.setTurnEndDirective(*directive, pending.chatID);
  resume(outcomeText(suggestion, notWritten) + note);
}

QStringList NotebookSuggestionsService::applyAcceptedNotebookChanges(const QList<CellChange>& changes,
                                                                     const QString& tabID) {
  QStringList notWritten;
  const auto accepted = [](const CellChange& change) { return change.decision == HunkDecision::accept; };
  // A document still being read takes no write: say so for every accepted change.
  if (m_store.isPending(tabID) || !m_store.documentsByTab->contains(tabID)) {
    for (const CellChange& change : changes)
      if (accepted(change))
        notWritten.append(change.id + QStringLiteral(": the notebook was still loading or is closed"));
    return notWritten;
  }
  for (const CellChange& change : changes) {
    const auto* update = std::get_if<CellChange::Update>(&change.kind);
    if (!update || !accepted(change)) continue;
    if (!cellWithID(m_store.cells(tabID), update->cellID)) {
      notWritten.append(change.id + QStringLiteral(": the cell to update no longer exists"));
      continue;
    }
    m_store.updateCellSource(update->cellID, update->proposed, tabID, /*external=*/true);
  }
  // Each add goes after the one added before it at the same place, so the cells keep the order
  // the review showed them in.
  QHash<QString, QString> lastAddedAfter;
  std::optional<QString> lastAdded;
  for (const CellChange& change : changes) {
    const auto* add = std::get_if<CellChange::Add>(&change.kind);
    if (!add || !accepted(change)) continue;
    std::optional<QString> after;
    if (add->afterCellID) {
      const QString anchor = lastAddedAfter.value(*add->afterCellID, *add->afterCellID);
      if (const std::optional<NotebookCell> found = m_store.runs().resolveCell(anchor, tabID); found && found->id == anchor)
        after = anchor;
    }
    const NotebookCell cell = m_store.insertCell(add->cellKind, tabID, after);
    if (!cellWithID(m_store.cells(tabID), cell.id)) {
      notWritten.append(change.id + QStringLiteral(": the notebook already holds as many cells as it can"));
      continue;
    }
    if (add->afterCellID) lastAddedAfter.insert(*add->afterCellID, cell.id);
    lastAdded = cell.id;
    if (!add->source.isEmpty()) m_store.updateCellSource(cell.id, add->source, tabID, /*external=*/true);
  }
  for (const CellChange& change : changes) {
    const auto* removal = std::get_if<CellChange::Delete>(&change.kind);
    if (!removal || !accepted(change)) continue;
    if (!cellWithID(m_store.cells(tabID), removal->cellID)) {
      notWritten.append(change.id + QStringLiteral(": the cell to delete no longer exists"));
      continue;
    }
    m_store.deleteCell(removal->cellID, tabID);
  }
  resolveChartBindings(tabID);
  // The user accepted the batch: its last new cell comes into view with the keyboard.
  if (lastAdded) m_store.revealAddedCell(*lastAdded, tabID);
  return notWritten;
}

void NotebookSuggestionsService::resolveChartBindings(const QString& tabID) {
  for (const NotebookCell& cell : m_store.cells(tabID)) {
    if (cell.kind != NotebookCellKind::chart) continue;
    const std::optional<nlohmann::json> parsed = ToolArgs::parseJSON(cell.source);
    if (!parsed || !parsed->is_object()) continue;
    nlohmann::json object = *parsed;
    const auto found = object.find("cell");
    if (found == object.end() || !(found->is_string() || found->is_number_integer())) continue;
    const QString reference = ToolArgs::looseString(*found).value_or(QString());
    const auto statementValue = object.find("statement");
    const std::int64_t statement =
        statementValue == object.end() ? 1 : jsonInteger(*statementValue).value_or(1);
    object.erase("cell");
    object.erase("statement");
    if (const std::optional<NotebookCell> bound = m_store.runs().resolveCell(reference, tabID);
        bound && bound->kind == NotebookCellKind::sql)
      object["table"] = chartBindingTable(m_store, *bound, statement).toStdString();
    const ChartSpec spec = ChartSpec::decode(QString::fromStdString(object.dump()));
    m_store.updateCellSource(cell.id, spec.encodedJSON(), tabID, /*external=*/true);
  }
}

void NotebookSuggestionsService::dismissPendingNotebookSuggestion(const QString& chatID) {
  const auto found = pendingNotebookSuggestionsByChat->constFind(chatID);
  if (found == pendingNotebookSuggestionsByChat->cend()) return;
  const PendingNotebookSuggestion pending = *found;
  endSuggestion(pending, dismissalText());
}

void NotebookSuggestionsService::reconcilePendingNotebookSuggestion(const QString& tabID) {
  const std::optional<PendingNotebookSuggestion> pending = pendingNotebookSuggestion(tabID);
  if (!pending || pending->isParametersOnly()) return;
  const QList<NotebookCell> cells = m_store.cells(tabID);
  QList<CellChange> rebuilt;
  for (CellChange change : pending->suggestion.changes) {
    if (auto* update = std::get_if<CellChange::Update>(&change.kind)) {
      if (const std::optional<NotebookCell> cell = cellWithID(cells, update->cellID)) {
        if (cell->source == update->proposed) continue;
        if (cell->source != update->base) {
          update->base = cell->source;
          change.decision = HunkDecision::pending;
        }
      }
    } else if (auto* removal = std::get_if<CellChange::Delete>(&change.kind)) {
      if (const std::optional<NotebookCell> cell = cellWithID(cells, removal->cellID); cell && cell->source != removal->source) {
        removal->source = cell->source;
        change.decision = HunkDecision::pending;
      }
    }
    rebuilt.append(std::move(change));
  }
  if (rebuilt.isEmpty()) {
    endSuggestion(*pending, QStringLiteral("The user edited the notebook to exactly match the proposal while it was "
                                           "pending — nothing left to review; the cells already have the proposed "
                                           "content."));
    return;
  }
  const QList<SnapshotCell> snapshot = snapshotCells(cells);
  if (rebuilt == pending->suggestion.changes && snapshot == pending->suggestion.baseCells) return;
  pendingNotebookSuggestionsByChat.modify([&](QHash<QString, PendingNotebookSuggestion>& map) {
    NotebookSuggestion& stored = map[pending->chatID].suggestion;
    stored.changes = rebuilt;
    stored.baseCells = snapshot;
  });
  const PendingNotebookSuggestion now = pendingNotebookSuggestionsByChat->value(pending->chatID);
  if (now.suggestion.anyDecided(HunkDecision::pending)) return;
  finishNotebookReview(now, now.suggestion.anyDecided(HunkDecision::accept));
}

void NotebookSuggestionsService::reopenNotebookSuggestion(const QString& tabID, const QString& chatID,
                                                          const QString& toolCallID,
                                                          const std::optional<QString>& argumentsJSON) {
  if (!argumentsJSON || (m_hooks.chatAwaitingUser && m_hooks.chatAwaitingUser(chatID)) || isAwaitingUser(chatID)) return;
  const std::optional<nlohmann::json> parsed = ToolArgs::parseJSON(*argumentsJSON);
  if (!parsed || !parsed->is_object()) return;
  const auto objectsOf = [&](const char* key) -> std::optional<QList<nlohmann::json>> {
    const auto found = parsed->find(key);
    if (found == parsed->end() || !found->is_array()) return std::nullopt;
    QList<nlohmann::json> out;
    for (const nlohmann::json& item : *found)
      if (item.is_object()) out.append(item);
    return out;
  };
  const QList<nlohmann::json> operations = objectsOf("changes").value_or(QList<nlohmann::json>());
  const std::optional<QList<nlohmann::json>> specs = objectsOf("parameters");
  const NotebookChangeValidation validated = validateNotebookChanges(operations, m_store, tabID);
  const bool parametersChange = hasSuggestionSpecs(specs) && m_hooks.specsChangeParameters(*specs, tabID);
  if (validated.changes.isEmpty() && !parametersChange) return;
  // One live suggestion per tab, as for a fresh proposal.
  if (const std::optional<PendingNotebookSuggestion> live = pendingNotebookSuggestion(tabID); live) return;
  PendingNotebookSuggestion pending = makePending(tabID, chatID, toolCallID);
  pending.suggestion = NotebookSuggestion{validated.changes, snapshotCells(m_store.cells(tabID))};
  pending.parameterSpecs = specs;
  pending.isHistorical = true;
  pendingNotebookSuggestionsByChat.modify(
      [&](QHash<QString, PendingNotebookSuggestion>& map) { map.insert(chatID, pending); });
  if (m_hooks.notify) m_hooks.notify(pending.id, tabID);
  if (m_hooks.openReview) m_hooks.openReview(tabID);
}

}  // namespace Wendrift
