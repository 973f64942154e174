#include "shell/MainRouter.h"

#include <QLabel>
#include <QVBoxLayout>

#include "activity/views/ActivityView.h"
#include "assistant/views/DocumentWithAssistant.h"
#include "mcp/views/PermissionsView.h"
#include "connections/ConnectionsView.h"
#include "documents/DocumentStore.h"
#include "documents/notebook/NotebookView.h"
#include "model/AppModel.h"
#include "query/views/QueryView.h"
#include "results/service/ResultsService.h"
#include "schema/views/SchemaView.h"
#include "settings/views/SettingsView.h"
#include "shell/NothingOpenView.h"
#include "shell/SiteLinks.h"
#include "shell/TabSwitcher.h"
#include "shell/windows/WindowState.h"
#include "ui/theme/KitFont.h"
#include "ui/RoundedPanel.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

// The light stand-in the switcher shows for a tab's first event-loop turn, before its real view
// is made, and the view of a tab that is gone by then: the tab's title (none for the stand-in) on
// the document's own background.
class TabViewPlace : public QLabel {
 public:
  TabViewPlace(const QString& title, bool document, QWidget* parent = nullptr) : QLabel(title, parent), m_document(document) {
    setAlignment(Qt::AlignCenter);
    restyle();
    onThemeChange(this, [this] { restyle(); });
  }

 private:
  void restyle() {
    const auto& palette = ThemeHolder::shared().palette.get();
    setFont(systemFont(15 * ThemeHolder::shared().fontScale.get(), QFont::Medium));
    setStyleSheet(QStringLiteral("color: %1; background: %2;")
                      .arg(palette.textDim.name(QColor::HexArgb),
                           (m_document ? palette.bodyBg : palette.panelBg).name(QColor::HexArgb)));
  }
  bool m_document;
};

}  // namespace

QWidget* makePageCard(QWidget* content) {
  auto* card = new RoundedPanel(&Palette::panelBg);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  return card;
}

MainRouter::MainRouter(AppModel& model, WindowState& window, QWidget* parent)
    : QStackedWidget(parent), m_model(model), m_window(window) {
  m_nothingOpen = new NothingOpenView(model);
  m_emptyCard = makePageCard(m_nothingOpen);
  addWidget(m_emptyCard);
  auto title = [this](const QString& tabID) {
    const auto tab = m_model.tab(tabID);
    return tab ? tab->title : QString();
  };
  auto isDoc = [this](const QString& tabID) {
    const auto tab = m_model.tab(tabID);
    return tab && isDocument(tab->kind);
  };
  m_switcher = new TabSwitcher(
      [this, title, isDoc](const QString& tabID) -> QWidget* {
        const auto tab = m_model.tab(tabID);
        if (tab && tab->kind == TabKind::connections) return makePageCard(new ConnectionsView(m_model));
        if (tab && tab->kind == TabKind::query)
          return new DocumentWithAssistant(m_model, tabID, &m_window, new QueryView(m_model, tabID, &m_window));
        if (tab && tab->kind == TabKind::notebook)
          return new DocumentWithAssistant(m_model, tabID, &m_window, new NotebookView(m_model, tabID, &m_window));
        if (tab && tab->kind == TabKind::activity) return new ActivityView(m_model);
        if (tab && tab->kind == TabKind::permissions) return new PermissionsView(m_model);
        if (tab && tab->kind == TabKind::schema) return makePageCard(new SchemaView(m_model, tabID, false));
        if (tab && tab->kind == TabKind::settings) {
          SettingsView::Places places{SiteLinks::base(),
                                      [] { return ReleaseNotesLoader::loadBundled(); }};
          return makePageCard(new SettingsView(m_model, std::move(places)));
        }
        auto* view = new TabViewPlace(title(tabID), isDoc(tabID));
        return isDoc(tabID) ? static_cast<QWidget*>(view) : makePageCard(view);
      },
      // Only documents are heavy enough to need the loading stand-in for a turn.
      [isDoc](const QString& tabID) -> QWidget* {
        return isDoc(tabID) ? new TabViewPlace(QString(), true) : nullptr;
      },
      this);
  addWidget(m_switcher);
  model.activeTabByProfile.subscribe(this, [this] { refresh(); });
  model.activeProfileID.subscribe(this, [this] { refresh(); });
  model.tabsByProfile.subscribe(this, [this] { refresh(); });
  window.activeTabByProfile.subscribe(this, [this] { refresh(); });
  // Outputs dropped while the tab is shown (an eviction or a compaction that was queued before
  // the switch) are read back at once, not at the next switch.
  model.documentStore().runs().hydratedTabs.subscribe(this, [this] { hydrateActiveTab(); });
  refresh();
}

void MainRouter::hydrateActiveTab() {
  const auto active = m_model.activeTab(&m_window);
  if (!active || !isDocument(active->kind)) return;
  if (m_model.documentStore().runs().hydratedTabs->contains(active->id) ||
      m_model.resultsService().hydratingTabs->contains(active->id)) {
    return;
  }
  // The task runs on by itself; a second request for the same tab finds it hydrated.
  (void)m_model.resultsService().hydrateTabIfNeeded(active->id);
}

void MainRouter::refresh() {
  const auto active = m_model.activeTab(&m_window);
  if (!active) {
    setCurrentWidget(m_emptyCard);
    m_switcher->show(QString(), {});
    return;
  }
  QStringList open;
  for (const auto& tab : m_model.tabs()) open.append(tab.id);
  m_switcher->show(active->id, open);
  setCurrentWidget(m_switcher);
  hydrateActiveTab();
}

}  // namespace Wendrift
