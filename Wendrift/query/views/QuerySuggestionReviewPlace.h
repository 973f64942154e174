#pragma once

#include <QStackedWidget>

namespace Wendrift {

class AppModel;
class QuerySuggestionDiffView;

// The place of a query tab's editor: the editor, or, while the tab is under review with an
// editor suggestion pending, the suggestion's review in its stead. Follows the reviewed tabs and
// the pending suggestions, once per event-loop turn. Main thread only.
class QuerySuggestionReviewPlace : public QStackedWidget {
  Q_OBJECT
 public:
  QuerySuggestionReviewPlace(AppModel& model, const QString& tabID, QWidget* editor, QWidget* parent = nullptr);

  // The review on screen; none while the editor shows.
  QuerySuggestionDiffView* review() const { return m_review; }
  void refresh();

 private:
  AppModel& m_model;
  QString m_tabID;
  QWidget* m_editor;
  QuerySuggestionDiffView* m_review = nullptr;
  bool m_refreshQueued = false;
};

}  // namespace Wendrift
