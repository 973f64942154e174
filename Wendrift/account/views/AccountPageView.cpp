#include "account/views/AccountPageView.h"

#include <QVBoxLayout>

#include "account/QuorvaneSession.h"
#include "account/views/AccountSettingsView.h"

namespace Wendrift {

AccountPageView::AccountPageView(QuorvaneSession& session, UsageView::Hooks hooks, QWidget* parent)
    : QWidget(parent), m_session(session), m_hooks(std::move(hooks)) {
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(22);
  m_card = new AccountSettingsView(session, this);
  m_layout->addWidget(m_card);
  m_layout->addStretch(1);
  m_session.authState.subscribe(this, [this] { sync(); });
  sync();
}

void AccountPageView::sync() {
  const bool wanted = m_session.config().hasAppKey() && m_session.isSignedIn();
  if (wanted && !m_usage) {
    m_usage = new UsageView(m_session, m_hooks, this);
    m_layout->insertWidget(1, m_usage);
  } else if (!wanted && m_usage) {
    // Removing it cancels a load still running.
    delete m_usage;
    m_usage = nullptr;
  }
}

}  // namespace Wendrift
