#pragma once
#include <QWidget>

#include <chrono>
#include <functional>

#include <WendriftKit/Clock.h>

#include "records/Connection.h"
#include "mcp/MCPApproval.h"

class QLabel;
class QAbstractButton;

namespace Wendrift {

class AppModel;
class ModalScaffold;

// The texts of the approval modal; the tables in their stored (sorted) order.
// "Connection “<label>” — table(s) <list>".
QString mcpApprovalSubtitle(const QString& connectionLabel, const QStringList& tables);
// "Read-only enforcement, … only unlocks the listed table(s)."
QString mcpApprovalNote(qsizetype tableCount);
// The query as the modal shows it: formatted only when the formatted text reads as the same
// statement as sent (tokens equal, keywords in any case), else as sent; control and bidi
// characters (which could make the text read differently than it runs) shown as "<U+XXXX>".
QString mcpApprovalQueryText(const QString& sql);
// The saved connection's name, else the id itself.
QString mcpApprovalConnectionLabel(const QList<Connection>& connections, const QString& connectionID);

// Asks whether an outside agent may query the tables its approval lists: the connection, the
// tables, the query (formatted), and Deny / Allow once / Always allow, each deciding through
// `ApprovalsService::resolveMCPApproval` and then closing. The close button closes without a decision,
// so the approval stays pending. The decision buttons take clicks only from 0.5 s after it was
// shown (kit clock), so a click aimed at an approval that a newer one has just replaced under the
// pointer decides nothing. Main thread only.
class MCPApprovalModal : public QWidget {
  Q_OBJECT

 public:
  MCPApprovalModal(AppModel& model, MCPApproval approval, std::function<void()> onClose, QWidget* parent = nullptr);

  static constexpr double kWidth = 520;
  static constexpr std::chrono::milliseconds kClickGuard{500};
  QAbstractButton* denyButton() const { return m_deny; }
  QAbstractButton* allowOnceButton() const { return m_allowOnce; }
  QAbstractButton* alwaysAllowButton() const { return m_alwaysAllow; }
  QAbstractButton* closeButton() const { return m_close; }
  QLabel* subtitleLabel() const { return m_subtitle; }

 private:
  void decide(MCPApprovalDecision decision);
  AppModel& m_model;
  MCPApproval m_approval;
  std::function<void()> m_onClose;
  WendriftKit::Clock::Duration m_shownAt{};
  QAbstractButton* m_deny;
  QAbstractButton* m_allowOnce;
  QAbstractButton* m_alwaysAllow;
  QAbstractButton* m_close;
  QLabel* m_subtitle;
  QLabel* m_query;
};

}  // namespace Wendrift
