#include "assistant/views/QuerySuggestionDiffView.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "assistant/AssistantToolsService.h"
#include "assistant/SuggestionDiffRows.h"
#include "documents/versions/views/KeepDiscardBar.h"
#include "assistant/views/SuggestionHeaderBar.h"
#include "documents/versions/views/DiffTables.h"
#include "mcp/ConnectionPermissions.h"
#include "model/AppModel.h"
#include "settings/SettingsService.h"
#include "ui/ScrollingColumn.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

// Whether two suggestions differ in no more than their decisions, so the laid-out blocks still
// show them.
bool sameReviewLayout(const PendingEditSuggestion& a, const PendingEditSuggestion& b) {
  if (a.id != b.id || a.suggestion.original != b.suggestion.original ||
      a.suggestion.proposed != b.suggestion.proposed || a.parameterSpecs.has_value() != b.parameterSpecs.has_value())
    return false;
  return a.isParameterOnly() == b.isParameterOnly();
}

QWidget* reviewRule(QWidget* parent) {
  auto* rule = new QWidget(parent);
  rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  const auto paint = [rule] {
    QPalette p = rule->palette();
    p.setColor(QPalette::Window, pal().border);
    rule->setPalette(p);
  };
  paint();
  onThemeChange(rule, paint);
  return rule;
}

}  // namespace

QuerySuggestionDiffView::QuerySuggestionDiffView(AppModel& model, PendingEditSuggestion pending, QWidget* parent)
    : QWidget(parent), m_model(model), m_pending(std::move(pending)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  outer->addWidget(m_scroll);
  m_page = new QWidget(m_scroll);
  auto* column = new QVBoxLayout(m_page);
  column->setContentsMargins(0, 8, 0, 20);
  column->setSpacing(0);
  m_header = new SuggestionHeaderBar(
      model, QStringLiteral("Suggested changes"), querySuggestionDetail(m_pending),
      [this] { decideAll(HunkDecision::accept); }, [this] { decideAll(HunkDecision::reject); },
      [this] { alwaysAllow(); }, m_page);
  column->addWidget(m_header);
  column->addWidget(reviewRule(m_page));
  auto* blocks = new QWidget(m_page);
  m_blocks = new QVBoxLayout(blocks);
  m_blocks->setContentsMargins(0, 0, 0, 0);
  m_blocks->setSpacing(0);
  column->addWidget(blocks);
  column->addStretch(1);
  m_scroll->setWidget(m_page);

  const auto paintBackground = [this] {
    for (QWidget* surface : {static_cast<QWidget*>(this), m_scroll->viewport(), m_page}) {
      QPalette p = surface->palette();
      p.setColor(QPalette::Window, pal().bodyBg);
      surface->setPalette(p);
      surface->setAutoFillBackground(true);
    }
  };
  paintBackground();
  onThemeChange(this, paintBackground);
  model.settingsService().diffStyleSplit.subscribe(this, [this] { rebuild(); });
  rebuild();
}

EditSuggestionsService* QuerySuggestionDiffView::service() const {
  return m_model.services().find<EditSuggestionsService>();
}

void QuerySuggestionDiffView::setPending(PendingEditSuggestion pending) {
  const bool relayout = !sameReviewLayout(m_pending, pending);
  m_pending = std::move(pending);
  m_header->setDetail(querySuggestionDetail(m_pending));
  if (relayout) {
    rebuild();
    return;
  }
  const QList<EditHunk> hunks = m_pending.suggestion.hunks();
  for (qsizetype i = 0; i < m_hunkBars.size() && i < hunks.size(); ++i) m_hunkBars[i]->setDecision(hunks[i].decision);
}

void QuerySuggestionDiffView::rebuild() {
  // Never called from inside a block (decisions reach the view on a later turn).
  clearLayout(m_blocks);
  m_note = nullptr;
  m_hunkBars.clear();
  m_tables.clear();
  QWidget* area = m_blocks->parentWidget();
  if (m_pending.isParameterOnly()) {
    m_note = new ParamsOnlyReviewNote(area);
    m_blocks->addWidget(m_note);
  }
  const bool split = m_model.settingsService().diffStyleSplit.get();
  for (SuggestionDiffRows::Block& block : SuggestionDiffRows::blocks(m_pending.suggestion.segments)) {
    DiffTableView* table = nullptr;
    if (split) {
      table = new SplitDiffTable(splitDiffRows(block.rows), true, true, area);
    } else {
      table = new UnifiedDiffTable(std::move(block.rows), true, true, area);
    }
    m_tables.append(table);
    m_blocks->addWidget(table);
    if (!block.hunkID) continue;
    auto* row = new QWidget(area);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(10, 4, 10, 4);
    rowLayout->addStretch(1);
    const QString hunkID = *block.hunkID;
    auto* bar = new KeepDiscardBar(
        block.decision, [this, hunkID] { decideHunk(hunkID, HunkDecision::accept); },
        [this, hunkID] { decideHunk(hunkID, HunkDecision::reject); }, row);
    rowLayout->addWidget(bar);
    m_hunkBars.append(bar);
    m_blocks->addWidget(row);
  }
}

void QuerySuggestionDiffView::decideHunk(const QString& hunkID, HunkDecision decision) {
  // A copy: the decision may end the review, and the host then replaces what this view holds.
  const PendingEditSuggestion pending = m_pending;
  if (EditSuggestionsService* suggestions = service())
    suggestions->decideHunk(pending.chatID, pending.toolCallID, hunkID, decision);
}

void QuerySuggestionDiffView::decideAll(HunkDecision decision) {
  const PendingEditSuggestion pending = m_pending;
  if (EditSuggestionsService* suggestions = service())
    suggestions->decideAllHunks(pending.chatID, pending.toolCallID, decision);
}

void QuerySuggestionDiffView::alwaysAllow() {
  const PendingEditSuggestion pending = m_pending;
  const QString connectionID = m_model.assistantToolsService().permissionsConnectionID(pending.tabID);
  if (!connectionID.isEmpty())
    setToolPermission(m_model.permissionsByConnection, m_model, ToolPermission::automatic, QStringLiteral("writeEditor"),
                      connectionID);
  decideAll(HunkDecision::accept);
}

}  // namespace Wendrift
