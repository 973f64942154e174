#pragma once
#include <QString>
#include <QWidget>

namespace Wendrift {

class AppModel;
class ChatScrollView;

// The transcript column of a tab's chat panel: its shown messages as rows in a scroll view that
// follows the bottom while the reply streams. Main thread only.
class ChatTranscriptView : public QWidget {
  Q_OBJECT
 public:
  ChatTranscriptView(AppModel& model, QString tabID, QWidget* parent = nullptr);
  ~ChatTranscriptView() override;

  ChatScrollView* scrollView() const { return m_scroll; }

 private:
  AppModel& m_model;
  QString m_tabID;
  ChatScrollView* m_scroll = nullptr;
};

}  // namespace Wendrift
