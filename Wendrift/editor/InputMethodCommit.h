#pragma once
#include <QString>

#include <functional>

class QInputMethodEvent;
class QTextCursor;

namespace Wendrift {

// Hands an input method's event on to the editor's own handling (`forward`), holding its commit
// to the editor's limits: `allows(start, length, commit)` is asked for the units the commit
// replaces (the selection, or the range the event names around the caret). A refused commit is
// dropped and the text being composed kept; an allowed one goes on as `commit`, which may be the
// event's own text put into the editor's form (line feeds).
void forwardInputMethodCommit(QInputMethodEvent* event, const QTextCursor& cursor, const QString& commit,
                              const std::function<bool(qsizetype, qsizetype, const QString&)>& allows,
                              const std::function<void(QInputMethodEvent*)>& forward);

}  // namespace Wendrift
