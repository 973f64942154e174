#pragma once

#include <QScrollArea>

#include <optional>

#include "assistant/NotebookSuggestions.h"
#include "documents/versions/views/DiffCellCard.h"
#include "records/DocumentVersion.h"

namespace Wendrift {

class AppModel;
class KeepDiscardPill;
class ParamsOnlyReviewNote;
class SuggestionHeaderBar;

// One card of a notebook review: a cell of the notebook as the suggestion saw it, or a proposed
// new cell (then `id` is the change's), with the change it carries.
struct NotebookSuggestionSlot {
  QString id;
  VersionCell cell;
  DiffCellCard::State state = DiffCellCard::State::unchanged;
  std::optional<QList<DiffRow>> rows;
  std::optional<CellChange> change;
};
// The cards in notebook order: each base cell with the first update or delete aimed at it, the
// new cells placed after the cell they follow, then those without a place, then those whose
// place names no base cell.
QList<NotebookSuggestionSlot> notebookSuggestionSlots(const QList<CellChange>& changes,
                                                      const QList<SnapshotCell>& baseCells);

// The review of a notebook suggestion in place of the cell list: a header (title, summary, diff
// style, "Always allow", keep and discard all) over one card per slot, each with its own keep
// and discard. It holds no state of its own: every control calls the model, and the host hands
// it the pending suggestion again after each change. Main thread only.
class NotebookSuggestionDiffView : public QScrollArea {
  Q_OBJECT
 public:
  NotebookSuggestionDiffView(AppModel& model, PendingNotebookSuggestion pending, QWidget* parent = nullptr);

  // Rebuilds the cards when the suggestion changed.
  void setPending(PendingNotebookSuggestion pending);
  const PendingNotebookSuggestion& pending() const { return m_pending; }
  // Sets "writeEditor" of the tab's connection (else the connection of the moment) to auto and
  // accepts everything.
  void alwaysAllow();

  QList<DiffCellCard*> cards() const;
  SuggestionHeaderBar* header() const { return m_header; }
  KeepDiscardBar* headerKeepDiscard() const;
  KeepDiscardPill* alwaysAllowButton() const;
  QString detailText() const;

 private:
  void rebuild();
  void decideAll(HunkDecision decision);

  AppModel& m_model;
  PendingNotebookSuggestion m_pending;
  QWidget* m_column = nullptr;
  SuggestionHeaderBar* m_header = nullptr;
  QWidget* m_body = nullptr;
  ParamsOnlyReviewNote* m_paramsNote = nullptr;
};

}  // namespace Wendrift
