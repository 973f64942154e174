#pragma once

#include <QStackedWidget>

namespace Wendrift {

class AppModel;
class QueryDiffView;
class QuerySuggestionDiffView;

// The place of a query tab's editor: while the tab shows its comparison, the diff view; else,
// while the tab is under review with an editor suggestion pending, the suggestion's review; else
// the editor. Follows the tabs showing their comparison, the reviewed tabs and the pending
// suggestions, once per event-loop turn. Main thread only.
class QuerySuggestionReviewPlace : public QStackedWidget {
  Q_OBJECT
 public:
  QuerySuggestionReviewPlace(AppModel& model, const QString& tabID, QWidget* editor, QWidget* parent = nullptr);

  // The review on screen; none while the editor shows.
  QuerySuggestionDiffView* review() const { return m_review; }
  // The comparison on screen; none otherwise.
  QueryDiffView* diff() const { return m_diff; }
  void refresh();

 private:
  AppModel& m_model;
  QString m_tabID;
  QWidget* m_editor;
  QuerySuggestionDiffView* m_review = nullptr;
  QueryDiffView* m_diff = nullptr;
  bool m_refreshQueued = false;
};

}  // namespace Wendrift
