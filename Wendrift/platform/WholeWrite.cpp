#include "platform/WholeWrite.h"

#include <cerrno>

#include <unistd.h>

namespace Wendrift {

int writeWholeAndSync(int descriptor, const QByteArray& bytes, int failWith) {
  qsizetype written = 0;
  while (written < bytes.size()) {
    if (failWith != 0) return failWith;
    const ssize_t put = ::write(descriptor, bytes.constData() + written, std::size_t(bytes.size() - written));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return EIO;
    written += put;
  }
  return ::fsync(descriptor) == 0 ? 0 : errno;
}

}  // namespace Wendrift
