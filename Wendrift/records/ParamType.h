#pragma once

#include <QString>

#include <optional>

namespace Wendrift {

// What a document parameter holds; stored and encoded as its case name.
enum class ParamType { text, number, boolean, singleSelect, multiSelect, dateRange, datetime };

QString rawValue(ParamType type);
// The type whose word is exactly `text` (case-sensitive); none otherwise.
std::optional<ParamType> paramTypeFromRawValue(const QString& text);

}  // namespace Wendrift
