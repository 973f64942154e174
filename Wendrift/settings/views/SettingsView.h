#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include "settings/ReleaseNotesLoader.h"
#include "settings/views/SettingsLogic.h"

class QScrollArea;
class QVBoxLayout;

namespace Wendrift {

class AppModel;
class SmallSpinner;
class SymbolButton;

// The page of a settings tab: a header ("Settings" with the account refresh or empty-trash
// button), the nine sections' list on the left (an icon column below 640 points) and the
// selected section in a scrolling pane. A section's widget is made when it is selected or, for
// the section the page opens on, when the page is first shown (What's New and MCP anew each time). A request in `AppModel::settingsSection` naming a section selects
// it and is cleared; one naming none is left in place. Main thread only.
class SettingsView final : public QWidget {
  Q_OBJECT
 public:
  struct Places {
    QUrl siteBase;  // the About links' site; none leaves the two link groups out
    std::function<std::vector<ReleaseNote>()> releaseNotes;
  };

  SettingsView(AppModel& model, Places places, QWidget* parent = nullptr);

  SettingsLogic::Section section() const { return m_section; }
  void selectSection(SettingsLogic::Section section);
  void consumeRequestedSection();
  bool isCompact() const { return m_compact; }
  QWidget* detailContent() const { return m_detail; }
  // The Trash section's picked type; lives as long as the page.
  std::optional<SettingsLogic::TrashType> trashFilter;
  // The header's empty-trash action: asks, then empties the effective type.
  void emptyEffectiveTrash();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void showSection();
  void relayoutList();
  void refreshTrashButton();
  QWidget* makeSectionList();
  QWidget* makeHeader();

  AppModel& m_model;
  Places m_places;
  SettingsLogic::Section m_section = SettingsLogic::Section::account;
  bool m_compact = false;
  QWidget* m_list = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_detail = nullptr;
  SymbolButton* m_refresh = nullptr;
  SmallSpinner* m_refreshSpinner = nullptr;
  SymbolButton* m_emptyTrash = nullptr;
};

}  // namespace Wendrift
