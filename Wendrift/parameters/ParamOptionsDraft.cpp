#include "parameters/ParamOptionsDraft.h"

#include "documents/DocumentStore.h"
#include "documents/run/DocumentStoreHost.h"

namespace Wendrift {

void ParamOptionsDraft::commit(DocumentStore& store, const QString& tabID) const {
  if (draft.type != original.type) {
    const QString name = draft.name;
    store.liveParameterValuesByTab.modify([&](QHash<QString, QHash<QString, QStringList>>& live) {
      if (auto tab = live.find(tabID); tab != live.end()) tab->remove(name);
    });
    if (store.host) store.host->scheduleParameterAutoRun(tabID, true);
    store.queueLiveValueMirror(name, std::nullopt, tabID);
  }
  store.updateParameter(draft, tabID);
}

}  // namespace Wendrift
