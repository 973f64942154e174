#pragma once
#include <QObject>

#include <functional>

namespace Wendrift {

// Calls `restyle` after any change of the shared theme (palette, accent, highlight mode or
// colour, font scale) while `context` lives. Views pass a function that sets their fonts and
// calls update(); Qt coalesces the repaints into one per event-loop turn. Main thread only.
void onThemeChange(QObject* context, std::function<void()> restyle);

}  // namespace Wendrift
