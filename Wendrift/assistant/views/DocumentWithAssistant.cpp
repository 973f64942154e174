#include "assistant/views/DocumentWithAssistant.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>

#include <chrono>
#include <cmath>
#include <functional>

#include "assistant/views/ChatPanelView.h"
#include "documents/viewstate/TabViewStateService.h"
#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "ui/Binding.h"
#include "ui/KitTiming.h"
#include "ui/ResizeHandle.h"
#include "ui/RoundedPanel.h"

namespace Wendrift {

namespace {

constexpr std::chrono::milliseconds kChatEntranceDuration{180};
constexpr std::chrono::milliseconds kChatEntranceFrame{16};

// Keeps the panel as tall as its slot whenever the row resizes the slot.
class ChatPanelSlot final : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
  }
};

double chatEntranceEased(double t) {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
  }();
  return t <= 0 ? 0 : t >= 1 ? 1 : curve.valueForProgress(t);
}

}  // namespace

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
  m_built = true;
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
    auto* slot = new ChatPanelSlot(this);
    slot->onResize = [this] { placePanel(); };
    m_slot = slot;
    m_panel = new ChatPanelView(m_model, m_window.data(), m_tabID, shownChatWidth(storedWidth(), this->width()), m_slot);
    row->addWidget(m_slot);
    // Shown by a change of the flag while the document is on screen, the panel slides in from the
    // trailing edge and fades in; the document's first layout shows it in place.
    m_entering.cancel();
    m_entrance = 1;
    if (m_built && isVisible()) {
      m_entrance = 0;
      m_entering = enter(QPointer<DocumentWithAssistant>(this));
    }
  } else if (!shown && m_panel) {
    // A panel shown again later starts from its initial state.
    m_entering.cancel();
    m_entrance = 1;
    delete m_slot;
    m_slot = nullptr;
    m_panel = nullptr;
    delete m_handle;
    m_handle = nullptr;
  }
  if (m_panel) {
    m_panel->setPanelWidth(shownChatWidth(storedWidth(), width()));
    placePanel();
  }
}

void DocumentWithAssistant::placePanel() {
  if (!m_panel || !m_slot) return;
  // The slot opens from the trailing edge as the panel enters, the editor giving way as it does;
  // the panel keeps its full width inside it, so its own layout is done once.
  const int full = int(std::lround(m_panel->panelWidth()));
  m_slot->setFixedWidth(int(std::lround(m_entrance * full)));
  m_panel->setGeometry(0, 0, full, m_slot->height());
  if (m_entrance < 1) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_panel->graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(m_panel);
      m_panel->setGraphicsEffect(effect);
    }
    effect->setOpacity(m_entrance);
  } else if (m_panel->graphicsEffect()) {
    m_panel->setGraphicsEffect(nullptr);  // drawn without the effect's offscreen pass once in place
  }
}

WendriftKit::Task<void> DocumentWithAssistant::enter(QPointer<DocumentWithAssistant> self) {
  WendriftKit::Clock& clock = KitTiming::clock();
  const auto start = clock.now();
  while (self) {
    const double t = std::chrono::duration<double>(clock.now() - start) / kChatEntranceDuration;
    self->m_entrance = chatEntranceEased(t);
    self->placePanel();
    if (t >= 1) co_return;
    co_await WendriftKit::sleep(clock, kChatEntranceFrame);
  }
}

void DocumentWithAssistant::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_panel) {
    m_panel->setPanelWidth(shownChatWidth(storedWidth(), width()));
    placePanel();
  }
}

}  // namespace Wendrift
