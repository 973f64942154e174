#pragma once

#include <cstddef>

namespace WendriftSQL {

// A half-open range [start, end) of offsets into a text, counted in UTF-16 code units. Every
// range the package takes or returns has this form; tree-sitter byte offsets of the same
// UTF-16 buffer are twice these values.
struct SQLRange {
    std::ptrdiff_t start = 0;
    std::ptrdiff_t end = 0;

    constexpr std::ptrdiff_t length() const { return end - start; }
    constexpr bool isEmpty() const { return start == end; }
    // True when start <= offset < end.
    constexpr bool contains(std::ptrdiff_t offset) const { return offset >= start && offset < end; }

    friend constexpr bool operator==(const SQLRange&, const SQLRange&) = default;
};

} // namespace WendriftSQL
