#pragma once

#include <QUrl>

class QWidget;

namespace Wendrift {

class AppModel;

// The settings page's sections that are stacks of settings groups. Each is made when its
// section is selected and rebuilds itself (once per event-loop turn) when a value it shows
// changes; it changes state only through the model's and services' setters. Main thread only.
namespace SettingsSections {

// "Notifications" (the desktop switch and, when no service answers, its notice) and
// "Import / Export". Reads the desktop's state when it comes on screen.
QWidget* makeGeneralSection(AppModel& model);
// "Appearance" (themes, accent colour, text size) and "Notebook" (density, navigator).
QWidget* makeAppearanceSection(AppModel& model);
// "Database connections", "Results & storage" and "Assistant query timeout".
QWidget* makeAdvancedSection(AppModel& model);
// One group per catalogue group, each row an action and its bound keys.
QWidget* makeShortcutsSection();
// The header (icon, name, version) and, with a site address, the "Wendrift" and "Legal" links.
QWidget* makeAboutSection(const QUrl& siteBase);

}  // namespace SettingsSections

}  // namespace Wendrift
