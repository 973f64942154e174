// Kept out of unity batches: it reads the API's names unreplaced.
#define WENDRIFT_DUCKDB_PLAIN_NAMES
#include "results/DuckDBLibrary.h"

#include <dlfcn.h>

#include <mutex>

#include "DuckDBLibraryPath.h"
#include "results/DuckDBError.h"

namespace Wendrift::Duck {

namespace detail {
std::atomic<const Api*> g_api{nullptr};
}  // namespace detail

namespace {

// Fills every slot from `handle`; the first function it lacks, or none.
const char* fillApi(void* handle, Api& api) {
#define WENDRIFT_DUCKDB_FILL(name)                                        \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name)); \
  if (!api.name) return #name;
  WENDRIFT_DUCKDB_FUNCTIONS(WENDRIFT_DUCKDB_FILL)
#undef WENDRIFT_DUCKDB_FILL
  return nullptr;
}

}  // namespace

Api loadApi(const std::vector<QString>& candidates) {
  QStringList failures;
  for (const QString& candidate : candidates) {
    // Lazily bound, as when linked: the loader's lock is held only for the data relocations, so a
    // plugin the main thread loads meanwhile waits as little as it can.
    void* handle = dlopen(candidate.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failures.append(QString::fromLocal8Bit(why ? why : "not found"));
      continue;
    }
    Api api;
    if (const char* missing = fillApi(handle, api)) {
      failures.append(candidate + QStringLiteral(": no function ") + QString::fromLatin1(missing));
      dlclose(handle);
      continue;
    }
    return api;
  }
  throw DuckDBError(QStringLiteral("DuckDB could not be loaded (") + failures.join(QStringLiteral("; ")) +
                    QStringLiteral(")."));
}

std::vector<QString> defaultLibraryCandidates() {
  return {QString::fromUtf8(kDuckDBLibraryPath), QString::fromUtf8(kDuckDBLibraryName)};
}

const Api& detail::loadDefaultApi() {
  static std::mutex loading;
  static Api loaded;
  const std::lock_guard lock(loading);
  if (const Api* api = g_api.load(std::memory_order_acquire)) return *api;
  loaded = loadApi(defaultLibraryCandidates());
  g_api.store(&loaded, std::memory_order_release);
  return loaded;
}

}  // namespace Wendrift::Duck
