#pragma once

#include <QtGlobal>

namespace Wendrift {

class AppModel;
struct SessionTab;

// One reorder of the active profile's tabs, as the subscribers of `tabsByProfile` hear of it.
// AppModel::moveTab announces it for the length of that notice only, so that a view which was in
// line with the list just before can take the one move instead of comparing every row. Main
// thread only; no state of the model's own.
struct TabMoveNotice {
  const AppModel* model = nullptr;
  // The active profile's list after the move (its data, to tell it from a newer list).
  const SessionTab* list = nullptr;
  qsizetype from = -1;
  qsizetype to = -1;

  // The move `model` is announcing now, or null.
  static const TabMoveNotice* current(const AppModel& model);
};

}  // namespace Wendrift
