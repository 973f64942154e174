#include "connections/SheetPresenter.h"

#include <QTimer>

#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "ui/CenteredPanelController.h"

namespace Wendrift {

SheetPresenter::SheetPresenter(AppModel& model, WindowState& window, QWidget* root, Hooks hooks)
    : QObject(root),
      m_model(model),
      m_window(window),
      m_root(root),
      m_hooks(std::move(hooks)),
      m_layer(new CenteredPanelController(this)) {
  // The sheet needs the window: look again once the root view is in one.
  QTimer::singleShot(0, this, [this] { update(); });
}

void SheetPresenter::update() {
  const std::optional<QString> id = m_hooks.sheetID();
  if (!id) {
    m_layer->teardown();
    m_shownID.clear();
    return;
  }
  if (*id == m_shownID && m_layer->isOpen()) return;
  WindowState* focused = m_model.windowsService().focusedWindowState.data();
  if (focused && focused != &m_window) return;
  if (!m_root->window() || !m_root->isVisible()) return;
  QWidget* view = m_hooks.build();
  m_view = view;
  m_shownID = *id;
  m_layer->showModal(m_root, m_hooks.clear, view);
  if (CenteredPanelOverlay* overlay = m_layer->overlay()) {
    QPointer<QWidget> guard(view);
    overlay->scrimMayDismiss = [guard, holdsEdits = m_hooks.holdsEdits] { return !guard || !holdsEdits(guard); };
  }
}

}  // namespace Wendrift
