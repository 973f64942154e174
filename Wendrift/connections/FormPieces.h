#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/PillButton.h"

class QLabel;
class QLineEdit;

class QScrollArea;

namespace Wendrift {

// A menu-style picker: the chosen item's label and a chevron in the highlight colour, at its
// natural size; a click opens a menu of the items with a checkmark on the chosen one, and a pick
// emits `picked` with the item's value (the owner sets the new choice).
class MenuPicker : public QAbstractButton {
  Q_OBJECT
 public:
  struct Item {
    QString label;
    int value = 0;
  };
  explicit MenuPicker(QList<Item> items, QWidget* parent = nullptr);
  void setCurrentValue(int value);
  int currentValue() const { return m_current; }
  // The open menu, none while closed.
  QMenu* menu() const { return m_menu; }
  void openMenu();
  QSize sizeHint() const override;

 Q_SIGNALS:
  void picked(int value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString currentLabel() const;
  QList<Item> m_items;
  int m_current = 0;
  QPointer<QMenu> m_menu;
};

// A popup list under an anchor with a search field over it: the items for the current search
// (asked again at each change of the text), a checkmark on the chosen one, "No …" when none
// match; the list scrolls past `maxListHeight`. A pick runs `onPick` with the item's id and
// closes the popup; a click outside or Escape closes it.
class SearchPopup : public QFrame {
  Q_OBJECT
 public:
  struct Item {
    QString id;
    QString label;
    bool chosen = false;
    // A 22-point circle of this colour with `initial` on it before the label (a profile's).
    std::optional<QColor> badge;
    QString initial;
    // The checkmark's colour; the highlight colour when none.
    std::optional<QColor> checkColor;
  };
  struct Options {
    QString placeholder;
    QString emptyText;
    std::function<QList<Item>(const QString& search)> items;
    std::function<void(const QString& id)> onPick;
    int width = 244;
    int rowHeight = 34;
    int maxListHeight = 260;
  };
  static SearchPopup* show(QWidget* anchor, Options options);
  QLineEdit* searchField() const { return m_search; }
  QList<QAbstractButton*> rows() const;
  QScrollArea* scrollArea() const;

 private:
  SearchPopup(QWidget* parent, Options options);
  void fill(const QString& search);
  Options m_options;
  QLineEdit* m_search;
  QScrollArea* m_scroll;
  QWidget* m_list;
};

// The card of a form section: its content padded 14 over a faint fill, outlined by `border`.
class SectionCard : public QWidget {
  Q_OBJECT
 public:
  explicit SectionCard(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A section: the upper-cased title with a hairline to the right, then `card`.
QWidget* makeSection(const QString& title, QWidget* card, QWidget* parent = nullptr);

// A row's label column: the title over its explanation. The explanation label is returned
// through `explanation` when asked for.
QWidget* makeLabelColumn(const QString& title, const QString& explanation, QLabel** explanationLabel = nullptr);

// A hairline divider in `border` with 10 above and below.
QWidget* makeFormDivider();
// A hairline in `border` at `opacity`, `inset` in from both sides.
QWidget* makeDivider(double opacity, int inset, QWidget* parent = nullptr);

// `color` at `alpha` opacity.
QColor withAlpha(QColor color, double alpha);

// Sets a label's font and text colour.
void styleLabel(QLabel* label, double size, QFont::Weight weight, const QColor& color);

}  // namespace Wendrift
