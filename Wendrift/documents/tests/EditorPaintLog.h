#pragma once

#include <QApplication>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStringList>

#include <algorithm>

#include "editor/SQLEditor.h"

namespace Wendrift::DocumentTest {

// While it lives, notes the paints of one editor's text (the tallest rectangle) and of every
// widget outside that editor (class and object name). Scroll bars are left out: a thumb may
// move by a pixel. The editor's own parts (its ruler) are its line's business.
struct EditorPaintLog : QObject {
  explicit EditorPaintLog(SQLEditor* editor) : editor(editor) { qApp->installEventFilter(this); }
  ~EditorPaintLog() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || qobject_cast<QScrollBar*>(watched)) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == editor->viewport()) {
      tallest = std::max(tallest, static_cast<QPaintEvent*>(event)->rect().height());
    } else if (widget->parentWidget() != editor) {
      others << QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(' ') + watched->objectName();
    }
    return false;
  }
  SQLEditor* editor;
  QStringList others;
  int tallest = 0;
};

}  // namespace Wendrift::DocumentTest
