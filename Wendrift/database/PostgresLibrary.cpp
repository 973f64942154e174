// Kept out of unity batches: it reads the API's names unreplaced.
#define WENDRIFT_LIBPQ_PLAIN_NAMES
#include "database/PostgresLibrary.h"

#include <dlfcn.h>

#include "PostgresLibraryPath.h"
#include "database/DBError.h"

namespace Wendrift::Pq {

namespace {

// Fills every slot from `handle`; the first function it lacks, or none.
const char* fillPqApi(void* handle, Api& api) {
  WENDRIFT_LIBPQ_FUNCTIONS(WENDRIFT_LIBRARY_FILL)
  return nullptr;
}

}  // namespace

Api loadApi(const std::vector<QString>& candidates) {
  Api api;
  QStringList failures;
  if (!WendriftKit::openLibraryApi(candidates, fillPqApi, api, failures)) {
    throw DBError::connection(QStringLiteral("PostgreSQL’s client library (libpq) could not be loaded (") +
                              failures.join(QStringLiteral("; ")) + QStringLiteral(")."));
  }
  return api;
}

std::vector<QString> defaultLibraryCandidates() {
  return {QString::fromUtf8(kPostgresLibraryPath), QString::fromUtf8(kPostgresLibraryName)};
}

WendriftKit::LazyLibrary<Api> detail::g_library([] { return loadApi(defaultLibraryCandidates()); });

}  // namespace Wendrift::Pq
