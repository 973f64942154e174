#pragma once
#include <QString>

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

// `text` cut to at most `limit` UTF-16 units on whole characters; unchanged when it fits.
inline QString clipped(const QString& text, int limit) {
  if (text.size() <= limit) return text;
  return WendriftKit::clippedToUTF16Count(limit, text);
}

}  // namespace Wendrift
