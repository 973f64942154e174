#include "sidebar/ProfileSheetPresenter.h"

#include <QTimer>

#include "model/AppModel.h"
#include "shell/WindowState.h"
#include "ui/CenteredPanelController.h"

namespace Wendrift {

ProfileSheetPresenter::ProfileSheetPresenter(AppModel& model, WindowState& window, QWidget* root)
    : QObject(root), m_model(model), m_window(window), m_root(root), m_layer(new CenteredPanelController(this)) {
  model.profileSheet.subscribe(this, [this] { update(); });
  QTimer::singleShot(0, this, [this] { update(); });
}

void ProfileSheetPresenter::update() {
  const std::optional<ProfileSheet>& sheet = m_model.profileSheet.get();
  if (!sheet) {
    m_layer->teardown();
    m_shownID.clear();
    return;
  }
  if (sheet->id == m_shownID && m_layer->isOpen()) return;
  WindowState* focused = m_model.focusedWindowState.data();
  if (focused && focused != &m_window) return;
  if (!m_root->window() || !m_root->isVisible()) return;
  AppModel* model = &m_model;
  const std::optional<QString> id = sheet->existing ? std::optional<QString>(sheet->existing->id) : std::nullopt;
  auto* view = new ProfileModal(
      m_model, sheet->existing,
      [model, id](const QString& name, std::uint32_t accent, const std::optional<QString>& connection) {
        model->saveProfile(id, name, accent, connection);
      },
      [model] { model->profileSheet.set(std::nullopt); });
  m_view = view;
  m_shownID = sheet->id;
  m_layer->showModal(m_root, [model] { model->profileSheet.set(std::nullopt); }, view);
  if (CenteredPanelOverlay* overlay = m_layer->overlay()) {
    QPointer<ProfileModal> guard(view);
    overlay->scrimMayDismiss = [guard] { return !guard || !guard->holdsEdits(); };
  }
}

}  // namespace Wendrift
