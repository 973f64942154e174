#pragma once

#include <QWidget>

#include "account/views/UsageView.h"

class QVBoxLayout;

namespace Wendrift {

class AccountSettingsView;
class QuorvaneSession;

// The account page of the settings: the account card on top and, for a signed-in user of a build
// with an app key, the usage view below it.
class AccountPageView final : public QWidget {
 public:
  AccountPageView(QuorvaneSession& session, UsageView::Hooks hooks, QWidget* parent = nullptr);

  // Present only while it is shown.
  UsageView* usageView() const { return m_usage; }

 private:
  void sync();

  QuorvaneSession& m_session;
  UsageView::Hooks m_hooks;
  QVBoxLayout* m_layout = nullptr;
  AccountSettingsView* m_card = nullptr;
  UsageView* m_usage = nullptr;
};

}  // namespace Wendrift
