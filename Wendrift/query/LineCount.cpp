#include "query/LineCount.h"

#include <algorithm>

namespace Wendrift {

std::int64_t utf16LineCount(const QString& text) {
  std::int64_t lines = 1;
  const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype size = text.size();
  for (qsizetype start = 0; start < size; start += 4096) {
    const qsizetype end = std::min<qsizetype>(size, start + 4096);
    lines += std::count(data + start, data + end, u'\n');
  }
  return lines;
}

}  // namespace Wendrift
