#include "shell/TabSwitcher.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

namespace Wendrift {

TabSwitcher::TabSwitcher(Factory makeView, Factory makePlaceholder, QWidget* parent)
    : QStackedWidget(parent), m_makeView(std::move(makeView)), m_makePlaceholder(std::move(makePlaceholder)) {}

void TabSwitcher::show(const QString& tabID, const QStringList& openTabIDs) {
  m_shown = tabID;
  if (!tabID.isEmpty() && !m_views.contains(tabID)) {
    if (QWidget* placeholder = m_makePlaceholder ? m_makePlaceholder(tabID) : nullptr) {
      addWidget(placeholder);
      m_views.insert(tabID, placeholder);
      m_placeholders.insert(tabID);
      QPointer<TabSwitcher> self(this);
      QTimer::singleShot(0, this, [self, tabID] {
        if (self) self->swapIn(tabID);
      });
    } else {
      // A tab without a stand-in is built and shown in this turn.
      QWidget* view = m_makeView(tabID);
      addWidget(view);
      m_views.insert(tabID, view);
    }
  }
  if (auto* view = m_views.value(tabID)) setCurrentWidget(view);
  const QSet<QString> open(openTabIDs.begin(), openTabIDs.end());
  for (const auto& id : m_views.keys()) {
    if (id == tabID || open.contains(id)) continue;
    QWidget* view = m_views.take(id);
    m_placeholders.remove(id);
    removeWidget(view);
    view->deleteLater();
  }
}

void TabSwitcher::swapIn(const QString& tabID) {
  if (!m_placeholders.contains(tabID)) return;
  QWidget* placeholder = m_views.value(tabID);
  QWidget* view = m_makeView(tabID);
  const bool current = currentWidget() == placeholder;
  insertWidget(indexOf(placeholder), view);
  m_views.insert(tabID, view);
  m_placeholders.remove(tabID);
  if (current) setCurrentWidget(view);
  removeWidget(placeholder);
  placeholder->deleteLater();
}

}  // namespace Wendrift
