#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Debouncer.h>
#include <WendriftKit/Observable.h>

#include "store/PersistChange.h"

namespace Wendrift {

// The view state each document tab keeps apart from its document: the bottom panel's open state,
// section and height, the assistant's width, and the short toast over the document; and the
// app-wide sidebar width's save. Each per-tab value is an ObservableMap keyed by tab id, so a
// change in one tab reaches only the views subscribed to that tab. `forgetTab` drops all of a
// tab's entries when the tab is released.
//
// Threads: main thread only.
//
// Built over the clock of its save delays, the `ChangePersisting` its saves go through, the
// sidebar width setting it writes (owned by whoever holds the settings) and a hook that toggles a
// notebook's console (the document store's, made after this service).
class TabViewStateService final {
 public:
  // A short notice over a tab's document; `token` tells a newer toast from an older one.
  struct DocumentToastInfo {
    QString text;
    QString systemImage;
    int token = 0;
    bool operator==(const DocumentToastInfo&) const = default;
  };

  TabViewStateService(WendriftKit::Clock& clock, ChangePersisting& persisting,
                      WendriftKit::Observable<double>& sidebarWidth,
                      std::function<void(const QString& tabID)> toggleNotebookConsole);
  TabViewStateService(const TabViewStateService&) = delete;
  TabViewStateService& operator=(const TabViewStateService&) = delete;

  WendriftKit::ObservableMap<QString, double> assistantWidthByTab;
  WendriftKit::ObservableMap<QString, double> bottomHeightByTab;
  WendriftKit::ObservableMap<QString, bool> bottomOpenByTab;
  WendriftKit::ObservableMap<QString, QString> bottomSectionByTab;
  WendriftKit::ObservableMap<QString, DocumentToastInfo> documentToastByTab;

  // The open state and section are saved at once; the sizes 0.4 s after a tab's last change.
  void setBottomOpen(bool open, const QString& tabID);
  void setBottomSection(const QString& section, const QString& tabID);
  void setBottomHeight(double height, const QString& tabID);
  void setAssistantWidth(double width, const QString& tabID);
  void scheduleViewStateSave(const QString& tabID);
  bool viewStateSavePending(const QString& tabID) const;
  // A notebook's panel is its console (missing: closed); a query tab's `bottomOpenByTab`
  // (missing: open).
  void toggleBottomPanel(const QString& tabID, bool isNotebook);
  // Steps the tab's bottom-panel section through its kind's six sections; never opens the panel.
  void cycleBottomSection(const QString& tabID, int step, bool isNotebook);
  // The app-wide sidebar width, saved 0.4 s after the last change.
  void setSidebarWidth(double width);
  bool sidebarSavePending() const;
  // Shows a short notice over the tab's document.
  void showDocumentToast(const QString& tabID, const QString& text, const QString& systemImage);
  // The launch load's saved sizes, open states and sections; they replace what is held.
  void restoreViewState(const QHash<QString, double>& widths, const QHash<QString, double>& heights,
                        const QHash<QString, bool>& open, const QHash<QString, QString>& sections);
  // Drops every entry of the tab and its pending save: the model's tab release calls it, so a
  // closed tab leaves nothing behind.
  void forgetTab(const QString& tabID);

 private:
  WendriftKit::Clock& m_clock;
  ChangePersisting& m_persisting;
  WendriftKit::Observable<double>& m_sidebarWidth;
  std::function<void(const QString&)> m_toggleNotebookConsole;
  std::unordered_map<QString, std::unique_ptr<WendriftKit::Debouncer>> m_viewStateSaveTasks;
  std::unique_ptr<WendriftKit::Debouncer> m_sidebarSaveTask;
  QHash<QString, int> m_toastTokenSeq;
};

}  // namespace Wendrift
