#pragma once
#include "ui/VirtualRowHost.h"

class QWheelEvent;

namespace Wendrift {

// The scroll view of a notebook, a host of virtual rows, as far as its cell editors need it: they
// find it as their first such ancestor, hand it vertical wheel motion, have it reveal their caret
// (`reveal`), and hide their completion list when it scrolls ("com.wendrift.notebookOuterDidScroll"
// is `didScroll`).
//
// Threads: main thread only.
class NotebookOuterScrollView : public VirtualRowHost {
  Q_OBJECT
 public:
  explicit NotebookOuterScrollView(QWidget* parent = nullptr);

  // The first ancestor of `widget` that is a notebook's scroll view, if any.
  static NotebookOuterScrollView* enclosing(const QWidget* widget);

 Q_SIGNALS:
  void didScroll();
};

// How an editor inside a notebook cell scrolls: vertical wheel motion (more vertical than
// horizontal) goes to the notebook, sideways motion stays with the cell's long lines.
class NotebookNestedScrollView {
 public:
  // Hands `event` to the notebook around `cell` when it is mostly vertical; true when it did.
  static bool forwardWheel(QWidget* cell, QWheelEvent* event);
};

}  // namespace Wendrift
