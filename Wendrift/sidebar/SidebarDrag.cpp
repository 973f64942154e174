#include "sidebar/SidebarDrag.h"

#include <algorithm>
#include <cmath>

namespace Wendrift {

bool SidebarDrag::changed(const QString& tabID, double dy, const QStringList& ids) {
  if (draggingID != tabID) {
    draggingID = tabID;
    const qsizetype at = ids.indexOf(tabID);
    fromIndex = at < 0 ? std::nullopt : std::optional<int>(int(at));
  }
  if (!fromIndex) return false;
  translation = dy;
  // Halves away from zero: 17.5 is one step.
  const int steps = int(std::round(dy / kRowPitch));
  const int target = std::clamp(*fromIndex + steps, 0, std::max(0, int(ids.size()) - 1));
  if (dropIndex == target) return false;
  dropIndex = target;
  return true;
}

std::optional<SidebarDrag::Move> SidebarDrag::ended(const QStringList& ids) {
  std::optional<Move> move;
  if (draggingID && fromIndex && dropIndex && *fromIndex != *dropIndex && *dropIndex >= 0 && *dropIndex < ids.size()) {
    move = Move{*draggingID, ids.at(*dropIndex), *dropIndex < *fromIndex};
  }
  draggingID.reset();
  fromIndex.reset();
  dropIndex.reset();
  translation = 0;
  return move;
}

double SidebarDrag::rowShift(int index) const {
  if (!draggingID || !fromIndex || !dropIndex || index == *fromIndex) return 0;
  const int f = *fromIndex;
  const int t = *dropIndex;
  if (f < index && index <= t) return -kRowPitch;
  if (t <= index && index < f) return kRowPitch;
  return 0;
}

}  // namespace Wendrift
