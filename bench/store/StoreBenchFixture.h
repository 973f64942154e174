#pragma once
#include <QString>

namespace Wendrift::StoreBench {

// Fills a migrated store file at `path` with the launch-load workload: 128 profiles, 10,000 tabs
// with their documents, 100,000 cell-content rows, 10,000 versions and 100,000 events. Opens its
// own connection; call before any Store opens the file.
void fillLargeStore(const QString& path);

}  // namespace Wendrift::StoreBench
