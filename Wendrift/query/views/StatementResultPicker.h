#pragma once

#include <QAbstractButton>

#include <functional>

#include "ui/Binding.h"

namespace Wendrift {

class AnchoredPopupController;

// A small dropdown choosing one item of a list (which statement's result a results view shows).
// It keeps no choice of its own: the caller gives the items, the chosen one, and what a pick
// does. Fewer than two items leave it disabled at half opacity. Main thread only.
class StatementResultPicker : public QAbstractButton {
  Q_OBJECT
 public:
  struct Item {
    QString label;
    QString kind;  // empty: no badge
    bool isChosen = false;
    bool operator==(const Item&) const = default;
  };
  StatementResultPicker(Binding<bool> isOpen, double width, QWidget* parent = nullptr);
  // The items in list order and the index of the one shown closed.
  void setItems(QList<Item> items, int chosen, std::function<void(int)> onSelect);
  const QList<Item>& items() const { return m_items; }
  QString shownLabel() const;
  // Picks the row at `index`, as a click on it does: onSelect, then closed.
  void pick(int index);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void toggle();
  Binding<bool> m_isOpen;
  double m_width;
  QList<Item> m_items;
  int m_chosen = 0;
  std::function<void(int)> m_onSelect;
  AnchoredPopupController* m_popup;
};

}  // namespace Wendrift
