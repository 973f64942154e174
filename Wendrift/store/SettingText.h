#pragma once
#include <QString>

#include <cstdint>
#include <optional>

// The text rules of the stored settings: pure functions, any thread.
namespace Wendrift::SettingText {

// An optional sign, then one or more decimal digits, nothing else, within the 64-bit signed range.
std::optional<std::int64_t> parseInteger(const QString& text);
// The same rules within 0...0xFFFFFFFF ("-0" is the only accepted text with a minus).
std::optional<std::uint32_t> parseUnsigned32(const QString& text);
// A decimal number in the C locale, the whole text; a leading blank makes it unparsable.
std::optional<double> parseDouble(const QString& text);

// Font scale of a font size step 0...4 (clamped): 0.85, 0.925, 1.0, 1.075, 1.15.
double fontScale(int step);

}  // namespace Wendrift::SettingText
