#pragma once
#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>

#include <WendriftAI/Chat.h>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace Wendrift {

class AppModel;

// The tab's chats, most recently updated first, filtered by title: choose one, delete one or
// start a new one. Holds no chat data: it reads and changes the model's chat engine and draws
// again whenever the engine or the theme changes. Main thread only.
class ChatHistoryDrawer : public QWidget {
  Q_OBJECT
 public:
  ChatHistoryDrawer(AppModel& model, QString tabID, std::function<void()> onClose, QWidget* parent = nullptr);

  // "now" under a minute (and for a time ahead), then whole minutes "m", hours "h", days "d".
  static QString ageText(const QDateTime& updatedAt, const QDateTime& now);
  // "<n> turn(s) · <age>".
  static QString subtitle(qsizetype messageCount, const QDateTime& updatedAt, const QDateTime& now);
  // The chats whose title holds `search` as typed (case folded); a search of blanks keeps all.
  static QList<WendriftAI::Chat> visibleChats(const QList<WendriftAI::Chat>& chats, const QString& search);

  void select(const QString& chatID);
  void newChat();
  void deleteChat(const QString& chatID);

  QLineEdit* searchField() const { return m_search; }
  // The rows now shown, by chat id (for tests).
  QStringList shownChatIDs() const { return m_shownIDs; }

 private:
  void rebuild();
  void restyle();

  AppModel& m_model;
  QString m_tabID;
  std::function<void()> m_onClose;
  QLineEdit* m_search = nullptr;
  QLabel* m_glass = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_list = nullptr;
  QVBoxLayout* m_listLayout = nullptr;
  QStringList m_shownIDs;
  QList<QWidget*> m_dividers;
  bool m_rebuildQueued = false;
};

}  // namespace Wendrift
