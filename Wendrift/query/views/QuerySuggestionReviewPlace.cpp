#include "query/views/QuerySuggestionReviewPlace.h"

#include "assistant/EditSuggestions.h"
#include "assistant/views/QuerySuggestionDiffView.h"
#include "documents/versions/views/DiffViews.h"
#include "model/AppModel.h"
#include "ui/KitTiming.h"

namespace Wendrift {

QuerySuggestionReviewPlace::QuerySuggestionReviewPlace(AppModel& model, const QString& tabID, QWidget* editor,
                                                       QWidget* parent)
    : QStackedWidget(parent), m_model(model), m_tabID(tabID), m_editor(editor) {
  addWidget(editor);
  const auto queue = [this] { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); }); };
  model.suggestionReviewTabs.subscribe(this, queue);
  model.diffViewTabs.subscribe(this, queue);
  if (auto* suggestions = model.services().find<EditSuggestionsService>())
    suggestions->pendingSuggestionsByChat.subscribe(this, queue);
  refresh();
}

void QuerySuggestionReviewPlace::refresh() {
  // Made anew each time the comparison is shown, so that it starts empty and loads.
  if (m_model.diffViewTabs->contains(m_tabID)) {
    if (!m_diff) {
      m_diff = new QueryDiffView(m_model, m_tabID, this);
      addWidget(m_diff);
    }
    setCurrentWidget(m_diff);
    return;
  }
  if (m_diff) {
    removeWidget(m_diff);
    m_diff->deleteLater();
    m_diff = nullptr;
  }
  const auto* suggestions = m_model.services().find<EditSuggestionsService>();
  const std::optional<PendingEditSuggestion> pending =
      suggestions && m_model.suggestionReviewTabs->contains(m_tabID) ? suggestions->pendingEditSuggestion(m_tabID)
                                                                     : std::nullopt;
  if (pending) {
    if (m_review) {
      m_review->setPending(*pending);
    } else {
      m_review = new QuerySuggestionDiffView(m_model, *pending, this);
      addWidget(m_review);
    }
    setCurrentWidget(m_review);
    return;
  }
  setCurrentWidget(m_editor);
  if (m_review) {
    removeWidget(m_review);
    m_review->deleteLater();
    m_review = nullptr;
  }
}

}  // namespace Wendrift
