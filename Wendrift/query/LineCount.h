#pragma once

#include <QString>

#include <cstdint>

namespace Wendrift {

// 1 plus the number of line feeds in the text; an empty text has one line. Pure; any thread.
std::int64_t utf16LineCount(const QString& text);

}  // namespace Wendrift
