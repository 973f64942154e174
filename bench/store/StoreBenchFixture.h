#pragma once
#include <QString>

namespace Wendrift::StoreBench {

// How much a filled store holds: profiles, tabs (each with a document of ten cells and a version;
// tab i is "t<i>"), and events.
struct StoreShape {
  int profiles = 128;
  int tabs = 10000;
  int events = 100000;
};

// Fills a migrated store file at `path` with the launch-load workload: by default 128 profiles,
// 10,000 tabs with their documents, 100,000 cell-content rows, 10,000 versions and 100,000
// events. Opens its own connection; call before any Store opens the file.
void fillLargeStore(const QString& path, const StoreShape& shape = {});

}  // namespace Wendrift::StoreBench
