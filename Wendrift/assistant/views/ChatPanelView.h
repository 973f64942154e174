#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include <WendriftKit/Task.h>

#include "assistant/ChatTranscriptState.h"

class QLabel;
class QMenu;
class QStackedWidget;

namespace Wendrift {

class AnchoredPopupController;
class AppModel;
class ChatComposerBar;
class ChatTranscriptView;
class ChecklistStrip;
class ClockedFade;
class EditableTitle;
class SymbolButton;
class WindowState;

// The assistant panel of one tab beside its document: the header (title, history, options), then
// a loading placeholder until the active chat's messages are read and its first window is set, then
// the transcript (or the empty state) with the checklist and, at the bottom, the composer, a
// sign-in row while signed out, or a notice when another window owns the document. Keeps only view
// state; everything it shows is read from the model and redrawn on its notices. Main thread only;
// its waits sleep on the kit's clock.
class ChatPanelView : public QWidget {
  Q_OBJECT
 public:
  // `window` may be null (no owner test, no pin).
  ChatPanelView(AppModel& model, WindowState* window, QString tabID, double width, QWidget* parent = nullptr);
  ~ChatPanelView() override;

  void setPanelWidth(double width);
  double panelWidth() const { return m_width; }

  enum class Content { loading, preparing, ready };
  enum class ComposerSlot { ownerNotice, signIn, composer };
  Content content() const;
  ComposerSlot composerSlot() const;
  // The transcript shows its empty state (no chat, or no messages and no reply streaming).
  bool showsEmptyState() const;
  bool stickToBottom() const;
  int bottomTick() const;
  std::optional<QString> readyChatID() const { return m_readyChatID; }

  // The header's pieces and actions.
  QString titleText() const;
  // The width the editable title may take: the larger of the panel width − 140 and 120.
  static double titleMaxWidth(double panelWidth);
  // The options menu as it would open now (owned by the caller).
  QMenu* makeOptionsMenu(QWidget* parent);
  void toggleDrawer();
  // "Clear this chat?" through the prompter; the chat cleared is the one active when answered.
  void askToClearChat();
  // Both "Sign in" buttons: Settings, on its "Wendrift AI" section.
  void openAssistantSettings();
  void loadEarlier();

  QWidget* headerBar() const { return m_header; }
  ChatComposerBar* composer() const { return m_composer; }
  ChatTranscriptView* transcript() const { return m_transcript; }
  ChecklistStrip* checklist() const { return m_checklist; }
  QWidget* summarizingChip() const { return m_chip; }

  // The card shown while the chat's work was interrupted, with "Resume" and "Dismiss".
  static QWidget* makeInterruptedNotice(AppModel& model, const QString& chatID, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildHeader(QWidget* header);
  QWidget* buildEmptyState();
  QWidget* buildSignInBar();
  QWidget* buildOwnerNotice();
  void queueRefresh();
  void refresh();
  void refreshHeader();
  void restyle();
  void startLoad(const QString& chatID);
  void startReadiness(const std::optional<QString>& key);
  void readinessStep(std::optional<QString> key, int sleeps);
  void resetRevealWindow();
  void reactToChanges();
  void dismissNotifications();
  void placeChip();

  AppModel& m_model;
  QPointer<WindowState> m_window;
  QString m_tabID;
  double m_width;

  // View state.
  std::optional<QString> m_readyChatID;
  ChatTailGrowth m_tailGrowth;

  // What the reactions last saw.
  bool m_seen = false;
  std::optional<QString> m_seenChatID;
  qsizetype m_seenCount = 0;
  bool m_seenStreaming = false;

  // Tasks keyed by the chat they are for.
  std::optional<std::optional<QString>> m_loadKey;
  WendriftKit::ScopedTask m_load;
  std::optional<std::optional<QString>> m_readyKey;
  WendriftKit::ScopedTask m_readyWait;
  int m_readyGeneration = 0;

  QWidget* m_header = nullptr;
  QLabel* m_plainTitle = nullptr;
  EditableTitle* m_title = nullptr;
  std::optional<QString> m_titleChatID;
  SymbolButton* m_historyButton = nullptr;
  SymbolButton* m_optionsButton = nullptr;
  AnchoredPopupController* m_drawer = nullptr;
  QStackedWidget* m_body = nullptr;
  QWidget* m_loadingPage = nullptr;
  QWidget* m_readyPage = nullptr;
  QStackedWidget* m_transcriptStack = nullptr;
  ChatTranscriptView* m_transcript = nullptr;
  QWidget* m_emptySignedIn = nullptr;
  QWidget* m_emptySignedOut = nullptr;
  QWidget* m_emptyPage = nullptr;
  QWidget* m_chip = nullptr;
  ClockedFade* m_chipFade = nullptr;
  ChecklistStrip* m_checklist = nullptr;
  QWidget* m_bottom = nullptr;
  QWidget* m_ownerNotice = nullptr;
  QWidget* m_signInBar = nullptr;
  ChatComposerBar* m_composer = nullptr;
  bool m_refreshQueued = false;
};

}  // namespace Wendrift
