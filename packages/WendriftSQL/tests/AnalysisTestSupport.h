#pragma once
// Helpers of the analysis tests: texts with a cursor marker.
#include <cstddef>
#include <string>
#include <string_view>

namespace WendriftSQL::testing {

// A text whose cursor was marked with a vertical bar; the bar is removed.
struct Marked {
  std::u16string text;
  std::ptrdiff_t cursor = 0;
};

inline Marked marked(std::u16string_view withBar) {
  Marked out;
  const std::size_t bar = withBar.find(u'|');
  out.text = std::u16string(withBar);
  if (bar == std::u16string_view::npos) {
    out.cursor = static_cast<std::ptrdiff_t>(withBar.size());
  } else {
    out.text.erase(bar, 1);
    out.cursor = static_cast<std::ptrdiff_t>(bar);
  }
  return out;
}

}  // namespace WendriftSQL::testing
