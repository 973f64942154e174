#pragma once
#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "records/SessionTab.h"

namespace Wendrift {

class AppModel;

// The "New document" button at the foot of the sidebar's list: "plus", "New…" and "chevron.up"
// over the hover tint, which also stays while its menu is open. Main thread only.
class NewDocButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit NewDocButton(QWidget* parent = nullptr);
  std::function<bool()> menuOpen;
  QSize sizeHint() const override { return {200, 34}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The create menu under "CREATE NEW": a query or a notebook, each with its symbol and the
// shortcut the app menu gives it. The row under the pointer or picked with the arrow keys is
// selected (the first at each opening); a click or Return creates that document, marked for a
// first rename, and calls `onDone`. Main thread only.
class CreateNewMenu : public QWidget {
  Q_OBJECT
 public:
  struct Item {
    TabKind kind;
    QString icon;
    QString title;
    QString shortcut;
  };
  CreateNewMenu(AppModel& model, std::function<void()> onDone, QWidget* parent = nullptr);

  static QList<Item> items();
  int selected() const { return m_selected; }
  void choose(int index);
  QList<QAbstractButton*> rows() const { return m_rows; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void select(int index);
  AppModel& m_model;
  std::function<void()> m_onDone;
  int m_selected = 0;
  QList<QAbstractButton*> m_rows;
};

}  // namespace Wendrift
