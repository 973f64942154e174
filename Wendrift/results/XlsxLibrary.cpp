// Kept out of unity batches: it reads the API's names unreplaced.
#define WENDRIFT_XLSX_PLAIN_NAMES
#include "results/XlsxLibrary.h"

#include <dlfcn.h>

#include "XlsxLibraryPath.h"
#include "results/DuckDBError.h"

namespace Wendrift::Xlsx {

Api loadApi(const std::vector<QString>& candidates) {
  Api api;
  QStringList failures;
  const auto fill = [&api](void* handle) -> const char* {
    WENDRIFT_XLSX_FUNCTIONS(WENDRIFT_LIBRARY_FILL)
    return nullptr;
  };
  if (!WendriftKit::openFirstLibrary(candidates, fill, failures)) {
    throw DuckDBError(QStringLiteral("The Excel writer (libxlsxwriter) could not be loaded (") +
                      failures.join(QStringLiteral("; ")) + QStringLiteral(")."));
  }
  return api;
}

std::vector<QString> defaultLibraryCandidates() {
  return {QString::fromUtf8(kXlsxLibraryPath), QString::fromUtf8(kXlsxLibraryName)};
}

WendriftKit::LazyLibrary<Api> detail::g_library([] { return loadApi(defaultLibraryCandidates()); });

}  // namespace Wendrift::Xlsx
