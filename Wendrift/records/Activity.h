#pragma once

#include <QString>

#include <optional>

namespace Wendrift::Activity {

// Who started a run; stored as its case name.
enum class Origin { user, ai, approved, mcp, mcpApproved, params, system };

QString rawValue(Origin origin);
// The origin whose word is exactly `text`; none otherwise.
std::optional<Origin> originFromRawValue(const QString& text);

}  // namespace Wendrift::Activity
