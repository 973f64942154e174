#pragma once

#include <QHash>
#include <QStackedWidget>
#include <QStringList>

#include <functional>

namespace Wendrift {

// Keeps the view of every open tab alive and shows one of them. A tab shown for the first time
// gets a light placeholder at once and its real view one event-loop turn later, so a switch never
// waits for a heavy view to be built; a tab whose placeholder factory gives none is built at once. New views are mounted before the views of closed tabs are
// pruned. Main thread only.
class TabSwitcher : public QStackedWidget {
  Q_OBJECT
 public:
  using Factory = std::function<QWidget*(const QString& tabID)>;
  TabSwitcher(Factory makeView, Factory makePlaceholder, QWidget* parent = nullptr);
  // Shows `tabID` (mounting it if needed) and drops the views of tabs not in `openTabIDs`.
  void show(const QString& tabID, const QStringList& openTabIDs);
  QWidget* viewFor(const QString& tabID) const { return m_views.value(tabID); }
  bool isPlaceholder(const QString& tabID) const { return m_placeholders.contains(tabID); }
  QStringList mountedTabIDs() const { return m_views.keys(); }
  const QString& shownTabID() const { return m_shown; }

 private:
  void swapIn(const QString& tabID);
  Factory m_makeView;
  Factory m_makePlaceholder;
  QHash<QString, QWidget*> m_views;
  QSet<QString> m_placeholders;
  QString m_shown;
};

}  // namespace Wendrift
