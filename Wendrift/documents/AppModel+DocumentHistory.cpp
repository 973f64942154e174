#include "documents/DocumentStore.h"
#include "model/AppModel.h"

namespace Wendrift {

namespace {

struct HistoryView {
  std::optional<QString> baseID;
  QList<DocumentParameter> parameters;
  std::int64_t undoState = 0;
};

HistoryView historyView(const DocumentStore& documents, const QString& tabID) {
  const auto base = documents.baseVersion(tabID);
  return {base ? std::optional<QString>(base->id) : std::nullopt, documents.parametersByTab->value(tabID),
          documents.undoStateVersion->value(tabID)};
}

bool stepDocument(AppModel& model, const QString& tabID, bool undo) {
  DocumentStore& documents = model.documentStore();
  const HistoryView before = historyView(documents, tabID);
  if (undo) {
    documents.undo(tabID);
  } else {
    documents.redo(tabID);
  }
  const HistoryView after = historyView(documents, tabID);
  if (after.baseID != before.baseID) {
    const auto base = documents.baseVersion(tabID);
    if (base) {
      model.showDocumentToast(tabID, QStringLiteral("Restored to Version v") + QString::number(base->number),
                              QStringLiteral("clock.arrow.circlepath"));
    }
  } else if (after.parameters != before.parameters) {
    model.showDocumentToast(tabID, undo ? QStringLiteral("Parameter change undone") : QStringLiteral("Parameter change redone"),
                            QStringLiteral("slider.horizontal.3"));
  }
  return after.undoState != before.undoState;
}

}  // namespace

bool AppModel::undoDocument(const QString& tabID) { return stepDocument(*this, tabID, true); }

bool AppModel::redoDocument(const QString& tabID) { return stepDocument(*this, tabID, false); }

void AppModel::showDocumentToast(const QString& tabID, const QString& text, const QString& systemImage) {
  const int token = documentToastByTab->value(tabID).token + 1;
  documentToastByTab.modify([&](QHash<QString, DocumentToastInfo>& toasts) {
    toasts.insert(tabID, DocumentToastInfo{text, systemImage, token});
  });
}

}  // namespace Wendrift
