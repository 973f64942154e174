#pragma once
#include <QWidget>

#include <functional>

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
// The saved connection's name, else the id itself.
QString mcpApprovalConnectionLabel(const QList<Connection>& connections, const QString& connectionID);

// Asks whether an outside agent may query the tables its approval lists: the connection, the
// tables, the query (formatted), and Deny / Allow once / Always allow, each deciding through
// `ApprovalsService::resolveMCPApproval` and then closing. The close button closes without a decision,
// so the approval stays pending. It keeps no state of its own. Main thread only.
class MCPApprovalModal : public QWidget {
  Q_OBJECT

 public:
  MCPApprovalModal(AppModel& model, MCPApproval approval, std::function<void()> onClose, QWidget* parent = nullptr);

  static constexpr double kWidth = 520;
  QAbstractButton* denyButton() const { return m_deny; }
  QAbstractButton* allowOnceButton() const { return m_allowOnce; }
  QAbstractButton* alwaysAllowButton() const { return m_alwaysAllow; }
  QAbstractButton* closeButton() const { return m_close; }
  QLabel* subtitleLabel() const { return m_subtitle; }
  QLabel* queryLabel() const { return m_query; }

 private:
  void decide(MCPApprovalDecision decision);
  AppModel& m_model;
  MCPApproval m_approval;
  std::function<void()> m_onClose;
  QAbstractButton* m_deny;
  QAbstractButton* m_allowOnce;
  QAbstractButton* m_alwaysAllow;
  QAbstractButton* m_close;
  QLabel* m_subtitle;
  QLabel* m_query;
};

}  // namespace Wendrift
