#include "assistant/ScriptLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

#include "ScriptLibraryPath.h"

namespace Wendrift::Script {

namespace {

const char* fillScriptApi(void* handle, Api& api) {
  WENDRIFT_SCRIPT_FUNCTIONS(WENDRIFT_LIBRARY_FILL)
  return nullptr;
}

}  // namespace

Api loadApi(const std::vector<QString>& candidates) {
  Api api;
  QStringList failures;
  if (WendriftKit::openLibraryApi(candidates, fillScriptApi, api, failures)) return api;
  throw std::runtime_error((QStringLiteral("The script engine could not be loaded (") +
                            failures.join(QStringLiteral("; ")) + QStringLiteral(")."))
                               .toStdString());
}

std::vector<QString> defaultLibraryCandidates() {
  return {QString::fromUtf8(kScriptLibraryBuiltPath), QString::fromUtf8(kScriptLibraryInstalledPath)};
}

WendriftKit::LazyLibrary<Api> detail::g_library([] { return loadApi(defaultLibraryCandidates()); });

}  // namespace Wendrift::Script
