#include "editor/InputMethodCommit.h"

#include <QInputMethodEvent>
#include <QTextCursor>

namespace Wendrift {

void forwardInputMethodCommit(QInputMethodEvent* event, const QTextCursor& cursor, const QString& commit,
                              const std::function<bool(qsizetype, qsizetype, const QString&)>& allows,
                              const std::function<void(QInputMethodEvent*)>& forward) {
  if (!commit.isEmpty()) {
    qsizetype start = cursor.selectionStart();
    qsizetype length = cursor.selectionEnd() - start;
    if (event->replacementLength() > 0) {
      start = cursor.position() + event->replacementStart();
      length = event->replacementLength();
    }
    if (!allows(start, length, commit)) {
      QInputMethodEvent kept(event->preeditString(), event->attributes());
      forward(&kept);
      return;
    }
    if (commit != event->commitString()) {
      QInputMethodEvent replaced(event->preeditString(), event->attributes());
      replaced.setCommitString(commit, event->replacementStart(), event->replacementLength());
      forward(&replaced);
      return;
    }
  }
  forward(event);
}

}  // namespace Wendrift
