#pragma once

#include <QByteArray>

namespace Wendrift {

// Writes `bytes` whole to the open descriptor (resuming after signals and short writes), then
// flushes them to the disk. Returns 0, or the errno of the first failure. A non-zero `failWith`
// stands in for every write's failure (a test's full disk).
int writeWholeAndSync(int descriptor, const QByteArray& bytes, int failWith = 0);

}  // namespace Wendrift
