#include "WendriftKit/LazyLibrary.h"

#include <dlfcn.h>

namespace WendriftKit {

void* openFirstLibrary(const std::vector<QString>& candidates, const std::function<const char*(void* handle)>& fill,
                       QStringList& failures) {
  for (const QString& candidate : candidates) {
    // Lazily bound, as when linked: the loader's lock is held only for the data relocations, so a
    // plugin the main thread loads meanwhile waits as little as it can.
    void* handle = dlopen(candidate.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failures.append(QString::fromLocal8Bit(why ? why : "not found"));
      continue;
    }
    if (const char* missing = fill(handle)) {
      failures.append(candidate + QStringLiteral(": no function ") + QString::fromLatin1(missing));
      dlclose(handle);
      continue;
    }
    return handle;
  }
  return nullptr;
}

}  // namespace WendriftKit
