#include "connections/ConnectionSheetPresenter.h"

#include "database/DatabaseRunning.h"
#include "model/AppModel.h"

namespace Wendrift {

ConnectionSheetPresenter::ConnectionSheetPresenter(AppModel& model, WindowState& window, QWidget* root)
    : SheetPresenter(
          model, window, root,
          Hooks{[&model]() -> std::optional<QString> {
                  const auto& sheet = model.connectionsService().connectionSheet.get();
                  return sheet ? std::optional<QString>(sheet->id) : std::nullopt;
                },
                [&model] { model.connectionsService().connectionSheet.set(std::nullopt); },
                [this] { return build(); },
                [](QWidget* view) { return static_cast<ConnectionModalView*>(view)->holdsEdits(); }}) {
  model.connectionsService().connectionSheet.subscribe(this, [this] { update(); });
}

QWidget* ConnectionSheetPresenter::build() {
  const std::optional<ConnectionSheet>& sheet = m_model.connectionsService().connectionSheet.get();
  const QString id = sheet->existing ? sheet->existing->id : QString();
  ConnectionModal modal =
      ConnectionModal::make(sheet->existing, m_model.connectionsService().secrets().value(id),
                            m_model.connectionsService().rootCASecrets().value(id));
  AppModel* model = &m_model;
  modal.clock = &m_model.clock();
  modal.onClose = [model] { model->connectionsService().connectionSheet.set(std::nullopt); };
  modal.onTest = [model](ConnectionConfig config) {
    return model->connectionsService().database().testConnection(std::move(config));
  };
  modal.onSave = [model](Connection connection, QString password, QString rootCA) {
    return model->connectionsService().saveConnectionInBackground(
        std::move(connection), std::move(password),
        rootCA.isEmpty() ? std::nullopt : std::optional<QString>(rootCA));
  };
  return new ConnectionModalView(std::move(modal));
}

}  // namespace Wendrift
