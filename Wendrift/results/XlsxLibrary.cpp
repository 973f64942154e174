// Kept out of unity batches: it reads the API's names unreplaced.
#define WENDRIFT_XLSX_PLAIN_NAMES
#include "results/XlsxLibrary.h"

#include <dlfcn.h>

#include "XlsxLibraryPath.h"
#include "results/DuckDBError.h"

namespace Wendrift::Xlsx {

namespace {

const char* fillXlsxApi(void* handle, Api& api) {
  WENDRIFT_XLSX_FUNCTIONS(WENDRIFT_LIBRARY_FILL)
  return nullptr;
}

}  // namespace

Api loadApi(const std::vector<QString>& candidates) {
  Api api;
  QStringList failures;
  if (WendriftKit::openLibraryApi(candidates, fillXlsxApi, api, failures)) return api;
  throw DuckDBError(QStringLiteral("The Excel writer (libxlsxwriter) could not be loaded (") +
                    failures.join(QStringLiteral("; ")) + QStringLiteral(")."));
}

std::vector<QString> defaultLibraryCandidates() {
  return {QString::fromUtf8(kXlsxLibraryPath), QString::fromUtf8(kXlsxLibraryName)};
}

WendriftKit::LazyLibrary<Api> detail::g_library([] { return loadApi(defaultLibraryCandidates()); });

}  // namespace Wendrift::Xlsx
