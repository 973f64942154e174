#pragma once

#include <QWidget>

#include <vector>

#include <WendriftKit/Task.h>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace Wendrift {

class AppModel;

// The "MCP" page of the settings: the server switch, its status, address and clients, how agents
// are confined, the client set-up snippets and the access token. The settings window places it
// in its detail area (the page sets no outer margin) and makes it anew each time the section
// shows, through `makeMCPSettingsPage`.
//
// The token shows masked, in its row and in the snippet, until Reveal; Copy always puts the full
// snippet on the clipboard. A token the keyring did not take is said on the page, and so is a
// regeneration that could not be stored (the old token then still works). Main thread only.
class MCPSettingsView : public QWidget {
  Q_OBJECT

 public:
  enum class ClientTab { claude, other };

  explicit MCPSettingsView(AppModel& model, QWidget* parent = nullptr);

  static constexpr std::chrono::milliseconds kCopiedFor{1400};

  // For tests.
  QAbstractButton* enableSwitch() const { return m_switch; }
  QAbstractButton* copyButton() const { return m_copy; }
  QAbstractButton* revealButton() const { return m_reveal; }
  QAbstractButton* regenerateButton() const { return m_regenerate; }
  QAbstractButton* confirmRegenerateButton() const { return m_confirmRegenerate; }
  QAbstractButton* cancelRegenerateButton() const { return m_cancelRegenerate; }
  QAbstractButton* clientButton(ClientTab tab) const { return tab == ClientTab::claude ? m_claudeTab : m_otherTab; }
  QLabel* statusLabel() const { return m_status; }
  QLabel* clientsLabel() const { return m_clients; }
  QLabel* tokenLabel() const { return m_token; }
  QLabel* snippetLabel() const { return m_snippet; }
  QLabel* tokenProblemLabel() const { return m_tokenProblem; }
  QWidget* confirmation() const { return m_confirm; }

 private:
  // The page's five blocks, top to bottom, then what their buttons do and what they follow.
  QVBoxLayout* headerTexts();
  QWidget* serverCard();
  QVBoxLayout* howItWorks();
  QVBoxLayout* clientSetup();
  QVBoxLayout* accessToken();
  void connectActions();
  void followChanges();
  void refresh();
  void restyle();
  void copySnippet();
  void regenerateToken();
  void chooseClient(ClientTab tab);

  AppModel& m_model;
  ClientTab m_client = ClientTab::claude;
  bool m_revealToken = false;
  bool m_snippetCopied = false;
  std::optional<QString> m_regenerationProblem;
  bool m_refreshQueued = false;
  std::vector<WendriftKit::ScopedTask> m_copyResets;

  QAbstractButton* m_switch;
  QAbstractButton* m_copy;
  QAbstractButton* m_reveal;
  QAbstractButton* m_regenerate;
  QAbstractButton* m_confirmRegenerate;
  QAbstractButton* m_cancelRegenerate;
  QAbstractButton* m_claudeTab;
  QAbstractButton* m_otherTab;
  QWidget* m_dot;
  QLabel* m_status;
  QLabel* m_url;
  QLabel* m_clients;
  QLabel* m_caption;
  QLabel* m_snippet;
  QLabel* m_token;
  QLabel* m_tokenProblem;
  QWidget* m_confirm;
};

// The settings window's hook for its "MCP" section.
QWidget* makeMCPSettingsPage(AppModel& model, QWidget* parent = nullptr);

}  // namespace Wendrift
