#include "editor/find/EditorFindController.h"
#include "model/AppModel.h"

namespace Wendrift {

EditorFindController& AppModel::findController(const QString& tabID) {
  std::unique_ptr<EditorFindController>& slot = findControllers[tabID];
  if (!slot) slot = std::make_unique<EditorFindController>();
  return *slot;
}

void AppModel::openFind(const QString& tabID) {
  const std::optional<SessionTab> found = tab(tabID);
  if (!found || (found->kind != TabKind::query && found->kind != TabKind::notebook)) return;
  findController(tabID).show();
}

}  // namespace Wendrift
