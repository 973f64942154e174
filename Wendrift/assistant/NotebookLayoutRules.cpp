#include "assistant/NotebookLayoutRules.h"

#include <QSet>

#include <algorithm>

namespace Wendrift {

double notebookColumnWidth(int level, double base) {
  if (level < 1 || base <= 0) return 940;
  static constexpr double kShares[] = {0.7, 0.8, 0.9, 0.99};
  return base * kShares[std::min(level, 4) - 1];
}

std::optional<QString> changedCellID(const QList<NotebookCell>& before, const QList<NotebookCell>& after) {
  if (after.isEmpty()) return std::nullopt;
  QSet<QString> beforeIDs;
  for (const NotebookCell& cell : before) beforeIDs.insert(cell.id);
  QSet<QString> afterIDs;
  for (const NotebookCell& cell : after) afterIDs.insert(cell.id);
  for (const NotebookCell& cell : after)
    if (!beforeIDs.contains(cell.id)) return cell.id;
  for (qsizetype i = 0; i < before.size(); ++i)
    if (!afterIDs.contains(before[i].id)) return after[std::min(i, after.size() - 1)].id;
  for (qsizetype i = 0; i < after.size(); ++i)
    if (i >= before.size() || before[i] != after[i]) return after[i].id;
  return std::nullopt;
}

}  // namespace Wendrift
