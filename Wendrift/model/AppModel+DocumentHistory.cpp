#include "documents/DocumentStore.h"
#include "model/AppModel.h"

namespace Wendrift {

namespace {

struct HistoryView {
  std::optional<QString> baseID;
  QList<DocumentParameter> parameters;
};

HistoryView historyView(const DocumentStore& documents, const QString& tabID) {
  const auto base = documents.versions().baseVersion(tabID);
  return {base ? std::optional<QString>(base->id) : std::nullopt, documents.parametersByTab->value(tabID)};
}

// One step of the tab's history, announced when it moved the base version or the parameters;
// false when it changed neither (the caller then shows the changed cell itself).
bool stepDocument(AppModel& model, const QString& tabID, bool undo) {
  DocumentStore& documents = model.documentStore();
  const HistoryView before = historyView(documents, tabID);
  if (undo) {
    documents.versions().undo(tabID);
  } else {
    documents.versions().redo(tabID);
  }
  const HistoryView after = historyView(documents, tabID);
  if (after.baseID != before.baseID) {
    if (const auto base = documents.versions().baseVersion(tabID)) {
      model.tabViewStateService().showDocumentToast(tabID, QStringLiteral("Restored to Version v") + QString::number(base->number),
                              QStringLiteral("clock.arrow.circlepath"));
    }
    return true;
  }
  if (after.parameters == before.parameters) return false;
  model.tabViewStateService().showDocumentToast(tabID, ParametersService::parameterChangeSummary(before.parameters, after.parameters),
                          QStringLiteral("slider.horizontal.3"));
  return true;
}

}  // namespace

bool AppModel::undoDocument(const QString& tabID) { return stepDocument(*this, tabID, true); }

bool AppModel::redoDocument(const QString& tabID) { return stepDocument(*this, tabID, false); }

}  // namespace Wendrift
