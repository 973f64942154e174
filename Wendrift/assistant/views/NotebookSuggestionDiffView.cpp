#include "assistant/views/NotebookSuggestionDiffView.h"

#include <QHBoxLayout>
#include <QSet>
#include <QVBoxLayout>

#include "assistant/AssistantToolsService.h"
#include "documents/versions/views/KeepDiscardBar.h"
#include "assistant/views/SuggestionHeaderBar.h"
#include "documents/versions/DocumentDiff.h"
#include "mcp/ConnectionPermissions.h"
#include "model/AppModel.h"
#include "settings/SettingsService.h"

namespace Wendrift {

namespace {

VersionCell reviewVersionCell(NotebookCellKind kind, const QString& source, std::int64_t ordinal) {
  return VersionCell{rawValue(kind), source, ordinal, CellDisplayMode::visible};
}

}  // namespace

QList<NotebookSuggestionSlot> notebookSuggestionSlots(const QList<CellChange>& changes,
                                                      const QList<SnapshotCell>& baseCells) {
  using State = DiffCellCard::State;
  QList<NotebookSuggestionSlot> out;
  QSet<QString> placed;
  const auto addSlot = [&](const CellChange& change) {
    const auto& add = std::get<CellChange::Add>(change.kind);
    placed.insert(change.id);
    out.append({change.id, reviewVersionCell(add.cellKind, add.source, 0), State::added, std::nullopt, change});
  };
  const auto addsWhere = [&](const auto& fits) {
    for (const CellChange& change : changes) {
      const auto* add = std::get_if<CellChange::Add>(&change.kind);
      if (add && !placed.contains(change.id) && fits(*add)) addSlot(change);
    }
  };
  for (qsizetype i = 0; i < baseCells.size(); ++i) {
    const SnapshotCell& base = baseCells[i];
    NotebookSuggestionSlot slot{base.id, reviewVersionCell(base.kind, base.source, i + 1), State::unchanged, std::nullopt,
                                std::nullopt};
    for (const CellChange& change : changes) {
      if (change.targetCellID() != base.id) continue;
      slot.change = change;
      if (const auto* update = std::get_if<CellChange::Update>(&change.kind)) {
        slot.state = State::modified;
        slot.rows = lineDiffRows(update->base, update->proposed).rows();
      } else {
        slot.state = State::deleted;
      }
      break;
    }
    out.append(slot);
    addsWhere([&](const CellChange::Add& add) { return add.afterCellID == base.id; });
  }
  addsWhere([](const CellChange::Add& add) { return !add.afterCellID.has_value(); });
  addsWhere([](const CellChange::Add&) { return true; });
  return out;
}

NotebookSuggestionDiffView::NotebookSuggestionDiffView(AppModel& model, PendingNotebookSuggestion pending, QWidget* parent)
    : QScrollArea(parent), m_model(model), m_pending(std::move(pending)) {
  setObjectName(QStringLiteral("NotebookSuggestionDiffView"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* centred = new QHBoxLayout(page);
  centred->setContentsMargins(0, 0, 0, 0);
  m_column = new QWidget(page);
  m_column->setMaximumWidth(940);
  m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(m_column);
  column->setContentsMargins(20, 8, 20, 20);
  column->setSpacing(14);
  centred->addStretch(1);
  centred->addWidget(m_column, 1000);
  centred->addStretch(1);
  setWidget(page);
  viewport()->setAutoFillBackground(false);

  m_header = new SuggestionHeaderBar(
      model, QStringLiteral("Suggested changes"), QString(), [this] { decideAll(HunkDecision::accept); },
      [this] { decideAll(HunkDecision::reject); }, [this] { alwaysAllow(); }, m_column);
  column->addWidget(m_header);
  column->addStretch(1);

  m_model.settingsService().diffStyleSplit.subscribe(this, [this] { rebuild(); });
  rebuild();
}

void NotebookSuggestionDiffView::setPending(PendingNotebookSuggestion pending) {
  if (pending == m_pending) return;
  m_pending = std::move(pending);
  rebuild();
}

QString NotebookSuggestionDiffView::detailText() const { return m_header->detail(); }
KeepDiscardBar* NotebookSuggestionDiffView::headerKeepDiscard() const { return m_header->keepDiscardAll(); }
KeepDiscardPill* NotebookSuggestionDiffView::alwaysAllowButton() const { return m_header->alwaysAllowButton(); }

QList<DiffCellCard*> NotebookSuggestionDiffView::cards() const {
  return m_body ? m_body->findChildren<DiffCellCard*>(Qt::FindDirectChildrenOnly) : QList<DiffCellCard*>();
}

void NotebookSuggestionDiffView::decideAll(HunkDecision decision) {
  m_model.service<NotebookSuggestionsService>().decideAllNotebookChanges(m_pending.chatID, m_pending.toolCallID, decision);
}

void NotebookSuggestionDiffView::alwaysAllow() {
  const QString connectionID = m_model.assistantToolsService().permissionsConnectionID(m_pending.tabID);
  setToolPermission(m_model.permissionsByConnection, m_model, ToolPermission::automatic, QStringLiteral("writeEditor"),
                    connectionID);
  decideAll(HunkDecision::accept);
}

void NotebookSuggestionDiffView::rebuild() {
  m_header->setDetail(notebookSuggestionSummary(m_pending));
  auto* column = static_cast<QVBoxLayout*>(m_column->layout());
  if (m_body) {
    // Later, not now: a card's own button may have asked for this rebuild.
    column->removeWidget(m_body);
    m_body->hide();
    m_body->setParent(nullptr);
    m_body->deleteLater();
  }
  m_body = new QWidget(m_column);
  auto* body = new QVBoxLayout(m_body);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(14);
  m_paramsNote = nullptr;
  if (m_pending.isParametersOnly()) {
    m_paramsNote = new ParamsOnlyReviewNote(m_body);
    body->addWidget(m_paramsNote);
  } else {
    const bool split = m_model.settingsService().diffStyleSplit.get();
    const QString chatID = m_pending.chatID;
    const QString toolCallID = m_pending.toolCallID;
    for (const NotebookSuggestionSlot& slot : notebookSuggestionSlots(m_pending.suggestion.changes,
                                                                        m_pending.suggestion.baseCells)) {
      std::optional<CardDecision> decision;
      if (slot.change) {
        const QString changeID = slot.change->id;
        const auto decide = [this, chatID, toolCallID, changeID](HunkDecision d) {
          m_model.service<NotebookSuggestionsService>().decideNotebookChange(chatID, toolCallID, changeID, d);
        };
        decision = CardDecision{slot.change->decision, [decide] { decide(HunkDecision::accept); },
                                [decide] { decide(HunkDecision::reject); }};
      }
      body->addWidget(new DiffCellCard(slot.cell, slot.state, slot.rows, split, decision, m_body));
    }
  }
  column->insertWidget(1, m_body);
}

}  // namespace Wendrift
