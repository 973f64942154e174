#pragma once
#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include "ui/Binding.h"

namespace Wendrift {

class SymbolButton;

// One tab of the bottom toolbox: its id (compared with the selection), its symbol and tooltip.
struct BottomBarTab {
  QString id;
  QString icon;
  QString help;
  bool operator==(const BottomBarTab&) const = default;
};

// A tab is drawn active when it is selected and the panel is open.
bool bottomTabIsActive(const QString& tabID, const QString& selection, bool open);

// The collapsible panel along the bottom of a document: a 45-point header with the icon tabs
// (each may carry a dot), space, the caller's trailing controls and the chevron that opens and
// closes the panel; while open, a hairline and the caller's content below. Selection and open
// state belong to the caller (bindings); call refresh() after changing them from outside.
// Clicking a tab selects it and opens the panel at once; only the chevron closes it, opening and
// closing with a spring (response 0.16 s, damping 0.85) that grows or shrinks the panel between
// its header and the height it last had open. Takes ownership of the trailing and content
// widgets. Main thread only.
class BottomToolbox : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QList<BottomBarTab> tabs;
    QSet<QString> badges;
    QHash<QString, QColor> badgeColors;
  };
  BottomToolbox(Options options, Binding<QString> selection, Binding<bool> open, QWidget* trailing, QWidget* content,
                QWidget* parent = nullptr);

  static constexpr int kHeaderHeight = 45;

  void refresh();
  void setBadges(const QSet<QString>& badges, const QHash<QString, QColor>& colors);
  QList<SymbolButton*> tabButtons() const { return m_tabButtons; }
  SymbolButton* chevron() const { return m_chevron; }
  QWidget* content() const { return m_content; }
  // The dot colour of a tab, or an invalid colour when it shows none.
  QColor dotColor(const QString& tabID) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  Options m_options;
  Binding<QString> m_selection;
  Binding<bool> m_open;
  QList<SymbolButton*> m_tabButtons;
  SymbolButton* m_chevron;
  QWidget* m_background;
  QWidget* m_divider;
  QWidget* m_topLine;
  QWidget* m_content;
  void applyOpen(bool animated);
  void reveal(double fraction);
  // What the buttons were last painted from.
  struct Drawn {
    QString selection;
    bool open = false;
    QSet<QString> badges;
    QHash<QString, QColor> badgeColors;
    bool operator==(const Drawn&) const = default;
  };
  std::optional<Drawn> m_drawn;
  bool m_shownOpen = false;
  bool m_chevronToggle = false;
  int m_openHeight = 0;
  QVariantAnimation m_spring;
};

}  // namespace Wendrift
