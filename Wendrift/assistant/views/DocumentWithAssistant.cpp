#include "assistant/views/DocumentWithAssistant.h"

#include <QHBoxLayout>

#include <cmath>

#include "assistant/views/ChatPanelView.h"
#include "documents/viewstate/TabViewStateService.h"
#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "ui/Binding.h"
#include "ui/KitTiming.h"
#include "ui/ResizeHandle.h"
#include "ui/RoundedPanel.h"

namespace Wendrift {

DocumentWithAssistant::DocumentWithAssistant(AppModel& model, QString tabID, WindowState* window, QWidget* editor,
                                             QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)), m_window(window), m_editor(editor) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* card = new RoundedPanel(&Palette::panelBg);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  cardLayout->addWidget(m_editor);
  card->setMinimumWidth(int(kEditorMinWidth));
  row->addWidget(card, 1);

  const auto queue = [this] { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); }); };
  m_model.tabsByProfile.subscribe(this, queue);
  m_model.tabViewStateService().assistantWidthByTab.subscribe(this, m_tabID, queue);
  if (m_window) m_window->assistantPinned.subscribe(this, queue);
  refresh();
}

double DocumentWithAssistant::largestChatWidth(double viewWidth) {
  return std::max(kChatMinWidth, viewWidth - kHandleWidth - kEditorMinWidth);
}

double DocumentWithAssistant::shownChatWidth(std::optional<double> stored, double viewWidth) {
  return std::round(std::min(largestChatWidth(viewWidth), stored.value_or(kDefaultChatWidth)));
}

double DocumentWithAssistant::storedDragWidth(double dragged) { return std::round(dragged); }

bool DocumentWithAssistant::isShown() const { return m_model.isAssistantShown(m_tabID, m_window.data()); }

std::optional<double> DocumentWithAssistant::storedWidth() const {
  const auto& widths = m_model.tabViewStateService().assistantWidthByTab;
  if (const double* width = widths.find(m_tabID)) return *width;
  return std::nullopt;
}

void DocumentWithAssistant::refresh() {
  const bool shown = isShown();
  auto* row = static_cast<QHBoxLayout*>(layout());
  if (shown && !m_panel) {
    // The handle's upper bound follows the room the document leaves as the window resizes, so the
    // binding clamps to it rather than the handle's fixed range.
    Binding<double> width{[this] { return std::min(storedWidth().value_or(kDefaultChatWidth), largestChatWidth(this->width())); },
                          [this](const double& value) {
                            const double room = largestChatWidth(this->width());
                            m_model.tabViewStateService().setAssistantWidth(storedDragWidth(std::min(value, room)), m_tabID);
                          }};
    m_handle = new ResizeHandle(width, kChatMinWidth, 1e6, -1, this);
    m_handle->setFixedWidth(int(kHandleWidth));
    row->addWidget(m_handle);
    m_panel = new ChatPanelView(m_model, m_window.data(), m_tabID, shownChatWidth(storedWidth(), this->width()), this);
    row->addWidget(m_panel);
  } else if (!shown && m_panel) {
    // A panel shown again later starts from its initial state.
    delete m_panel;
    m_panel = nullptr;
    delete m_handle;
    m_handle = nullptr;
  }
  if (m_panel) m_panel->setPanelWidth(shownChatWidth(storedWidth(), width()));
}

void DocumentWithAssistant::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_panel) m_panel->setPanelWidth(shownChatWidth(storedWidth(), width()));
}

}  // namespace Wendrift
