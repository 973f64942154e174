// Built as its own module, not into the app library: the one place the app reaches Qt's script
// engine (see ScriptLibrary.h).
#include <QJSEngine>
#include <QJSValue>

#include "assistant/ScriptLibrary.h"

extern "C" {

__attribute__((visibility("default"))) void* wendrift_script_new() { return new QJSEngine; }

__attribute__((visibility("default"))) void wendrift_script_free(void* engine) {
  delete static_cast<QJSEngine*>(engine);
}

__attribute__((visibility("default"))) void wendrift_script_evaluate(void* engine, const QString* code,
                                                                      const QString* fileName) {
  static_cast<QJSEngine*>(engine)->evaluate(*code, *fileName);
}

__attribute__((visibility("default"))) bool wendrift_script_callable(void* engine, const QString* function) {
  return static_cast<QJSEngine*>(engine)->globalObject().property(*function).isCallable();
}

__attribute__((visibility("default"))) bool wendrift_script_call(void* engine, const QString* function,
                                                                  const QString* first, const QString* second,
                                                                  QString* answer) {
  QJSValue callee = static_cast<QJSEngine*>(engine)->globalObject().property(*function);
  const QJSValue result = callee.call({QJSValue(*first), QJSValue(*second)});
  if (result.isError() || result.isUndefined() || result.isNull()) return false;
  *answer = result.toString();
  return true;
}

__attribute__((visibility("default"))) void wendrift_script_interrupt(void* engine, bool interrupted) {
  static_cast<QJSEngine*>(engine)->setInterrupted(interrupted);
}
}
