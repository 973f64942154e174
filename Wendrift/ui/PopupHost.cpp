#include "ui/PopupHost.h"

#include "ui/PopupHostLayer.h"

namespace Wendrift {

PopupHost& PopupHost::of(QWidget* widget) {
  QWidget* window = widget->window();
  if (auto* host = window->findChild<PopupHost*>(QString(), Qt::FindDirectChildrenOnly)) return *host;
  return *new PopupHost(window);
}

PopupHost::PopupHost(QWidget* window) : QObject(window), m_window(window), m_layer(nullptr) {
  m_layer = new PopupHostLayer(*this, window);
}

void PopupHost::present(Presentation presentation) { current.set(std::move(presentation)); }

void PopupHost::dismiss() {
  std::function<void()> onDismiss = current.get() ? current.get()->onDismiss : nullptr;
  current.modify([](std::optional<Presentation>& p) { p.reset(); });
  // The presenter hears of the close once the card has faded out.
  if (onDismiss) m_layer->afterCardLeft(std::move(onDismiss));
}

}  // namespace Wendrift
