#pragma once

// The script engine, in a module of its own (ScriptEngineModule.cpp) opened at the first
// highlighted code block: linked into the app, its library would be mapped and relocated at every
// start, before the first window, for a session that may never colour code.

#include <QString>

#include <vector>

#include <WendriftKit/LazyLibrary.h>

extern "C" {
// An engine; used from one thread at a time, except `wendrift_script_interrupt`.
void* wendrift_script_new();
void wendrift_script_free(void* engine);
// Runs `code`; its errors are the script's own and are not reported.
void wendrift_script_evaluate(void* engine, const QString* code, const QString* fileName);
bool wendrift_script_callable(void* engine, const QString* function);
// Calls the global `function` with two strings. False when it throws, is interrupted or answers
// undefined or null; else its answer as a string in `answer`.
bool wendrift_script_call(void* engine, const QString* function, const QString* first, const QString* second,
                          QString* answer);
// Any thread: stops the running call (and every later one until cleared).
void wendrift_script_interrupt(void* engine, bool interrupted);
}

#define WENDRIFT_SCRIPT_FUNCTIONS(X) \
  X(wendrift_script_new)             \
  X(wendrift_script_free)            \
  X(wendrift_script_evaluate)        \
  X(wendrift_script_callable)        \
  X(wendrift_script_call)            \
  X(wendrift_script_interrupt)

namespace Wendrift::Script {
WENDRIFT_LIBRARY_API(WENDRIFT_SCRIPT_FUNCTIONS)
}
