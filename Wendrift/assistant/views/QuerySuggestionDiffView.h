#pragma once

#include <QList>
#include <QWidget>

#include "assistant/EditSuggestions.h"

class QScrollArea;
class QVBoxLayout;

namespace Wendrift {

class AppModel;
class DiffTableView;
class KeepDiscardBar;
class SuggestionHeaderBar;

// The review of an editor suggestion in place of the query editor: the header with keep all,
// discard all and "Always allow", then the line diff block by block, unified or side by side as
// the settings say, each hunk with its own keep and discard. Everything it shows comes from the
// pending suggestion it is given; every control calls the suggestion service with the
// suggestion's chat and tool call. Main thread only.
class QuerySuggestionDiffView : public QWidget {
  Q_OBJECT
 public:
  QuerySuggestionDiffView(AppModel& model, PendingEditSuggestion pending, QWidget* parent = nullptr);

  // The suggestion as it now stands: a change of its decisions only moves the pills, any other
  // change lays the blocks out again.
  void setPending(PendingEditSuggestion pending);
  const PendingEditSuggestion& pending() const { return m_pending; }

  SuggestionHeaderBar* header() const { return m_header; }
  // The keep and discard of each hunk, in document order.
  const QList<KeepDiscardBar*>& hunkBars() const { return m_hunkBars; }
  const QList<DiffTableView*>& tables() const { return m_tables; }
  bool showsParamsNote() const { return m_note != nullptr; }

  // "Always allow": edits on the tab's connection (else the connection the assistant's
  // permissions follow) are applied without review from now on, and this one is kept whole.
  void alwaysAllow();

 private:
  void rebuild();
  void decideHunk(const QString& hunkID, HunkDecision decision);
  void decideAll(HunkDecision decision);
  EditSuggestionsService* service() const;

  AppModel& m_model;
  PendingEditSuggestion m_pending;
  QScrollArea* m_scroll;
  QWidget* m_page;
  QVBoxLayout* m_blocks;
  SuggestionHeaderBar* m_header;
  QWidget* m_note = nullptr;
  QList<KeepDiscardBar*> m_hunkBars;
  QList<DiffTableView*> m_tables;
};

}  // namespace Wendrift
