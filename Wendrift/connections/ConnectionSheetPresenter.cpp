#include "connections/ConnectionSheetPresenter.h"

#include <QTimer>

#include "connections/ConnectionModalView.h"
#include "database/DatabaseRunning.h"
#include "model/AppModel.h"
#include "shell/WindowState.h"
#include "ui/CenteredPanelController.h"

namespace Wendrift {

ConnectionSheetPresenter::ConnectionSheetPresenter(AppModel& model, WindowState& window, QWidget* root)
    : QObject(root), m_model(model), m_window(window), m_root(root), m_layer(new CenteredPanelController(this)) {
  model.connectionSheet.subscribe(this, [this] { update(); });
  // The sheet needs the window: look again once the root view is in one.
  QTimer::singleShot(0, this, [this] { update(); });
}

void ConnectionSheetPresenter::update() {
  const std::optional<ConnectionSheet>& sheet = m_model.connectionSheet.get();
  if (!sheet) {
    m_layer->teardown();
    m_shownID.clear();
    return;
  }
  if (sheet->id == m_shownID && m_layer->isOpen()) return;
  WindowState* focused = m_model.focusedWindowState.data();
  if (focused && focused != &m_window) return;
  if (!m_root->window() || !m_root->isVisible()) return;

  const QString id = sheet->existing ? sheet->existing->id : QString();
  ConnectionModal modal = ConnectionModal::make(sheet->existing, m_model.secrets().value(id),
                                                m_model.rootCASecrets().value(id));
  AppModel* model = &m_model;
  modal.clock = &m_model.clock();
  modal.onClose = [model] { model->connectionSheet.set(std::nullopt); };
  modal.onTest = [model](ConnectionConfig config) { return model->database().testConnection(std::move(config)); };
  modal.onSave = [model](const Connection& connection, const QString& password,
                         const QString& rootCA) -> std::optional<QString> {
    return model->saveConnection(connection, password, rootCA.isEmpty() ? std::nullopt : std::optional<QString>(rootCA));
  };
  auto* view = new ConnectionModalView(std::move(modal));
  m_view = view;
  m_shownID = sheet->id;
  m_layer->showModal(m_root, [model] { model->connectionSheet.set(std::nullopt); }, view);
  if (CenteredPanelOverlay* overlay = m_layer->overlay()) {
    QPointer<ConnectionModalView> guard(view);
    overlay->scrimMayDismiss = [guard] { return !guard || !guard->holdsEdits(); };
  }
}

}  // namespace Wendrift
