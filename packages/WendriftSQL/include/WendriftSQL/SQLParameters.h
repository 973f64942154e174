#pragma once

#include <WendriftSQL/SQLRange.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace WendriftSQL {

// The `:name` parameter markers of SQL text. Pure and thread-safe.
namespace SQLParameters {

struct Marker {
    // The name without the colon, exactly as written.
    std::u16string name;
    // The colon and the name, in UTF-16 offsets.
    SQLRange range;

    friend bool operator==(const Marker&, const Marker&) = default;
};

// What the user is typing at a cursor when it is a marker.
struct MarkerContext {
    // The part of the name from behind the colon up to the cursor (empty after a bare colon).
    std::u16string partial;
    // What a chosen name replaces, in offsets of the whole text: the marker's whole name
    // (colon excluded), or the empty range at the cursor after a bare colon.
    SQLRange range;

    friend bool operator==(const MarkerContext&, const MarkerContext&) = default;
};

// One marker per `parameter` token, in text order; repeated names give repeated markers.
// Nothing inside strings, comments, quoted identifiers or dollar bodies, no "::" cast, no colon
// inside square brackets and no colon glued to an operator character counts.
std::vector<Marker> markers(std::u16string_view text);

// The same markers handed to `visit` in text order, each as its name (a view valid only during the
// call) and its range, with no list and no string made: for a reader that keeps only some.
void visitMarkers(std::u16string_view text, const std::function<void(std::u16string_view name, SQLRange range)>& visit);

// The marker being typed at `cursor` (a UTF-16 offset into the whole text), worked out inside
// the statement that holds the cursor; nullopt when the user is not typing a marker.
std::optional<MarkerContext> context(std::u16string_view text, std::ptrdiff_t cursor);

} // namespace SQLParameters

} // namespace WendriftSQL
