// Kept out of unity batches: it reads the API's names unreplaced.
#define WENDRIFT_DUCKDB_PLAIN_NAMES
#include "results/DuckDBLibrary.h"

#include <dlfcn.h>

#include <WendriftKit/LazyLibrary.h>

#include "DuckDBLibraryPath.h"
#include "results/DuckDBError.h"

namespace Wendrift::Duck {

namespace {

// Fills every slot from `handle`; the first function it lacks, or none.
const char* fillApi(void* handle, Api& api) {
  WENDRIFT_DUCKDB_FUNCTIONS(WENDRIFT_LIBRARY_FILL)
  return nullptr;
}

}  // namespace

Api loadApi(const std::vector<QString>& candidates) {
  Api api;
  QStringList failures;
  if (!WendriftKit::openLibraryApi(candidates, fillApi, api, failures)) {
    throw DuckDBError(QStringLiteral("DuckDB could not be loaded (") + failures.join(QStringLiteral("; ")) +
                      QStringLiteral(")."));
  }
  return api;
}

std::vector<QString> defaultLibraryCandidates() {
  return {QString::fromUtf8(kDuckDBLibraryPath), QString::fromUtf8(kDuckDBLibraryName)};
}

WendriftKit::LazyLibrary<Api> detail::g_library([] { return loadApi(defaultLibraryCandidates()); });

}  // namespace Wendrift::Duck
