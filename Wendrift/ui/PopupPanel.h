#pragma once
#include <QWidget>

#include <functional>
#include <optional>

namespace Wendrift {

// Whether popup and bubble windows can have transparent margins (for their shadows). Not on X11
// without a compositing manager, where transparent pixels show black; there the windows are made
// without margins.
bool translucentPopupWindowsAvailable();
// Tests stand in for a window system with (true) or without (false) compositing; nullopt asks
// the real one again.
void setTranslucentPopupWindowsForTesting(std::optional<bool> available);

// The window of every anchored popup: a frameless Qt::Popup that takes keyboard focus. Qt closes
// it on a press outside it and on Escape; every close the user causes calls `onCancel`. A press in
// its transparent margin (outside `cardRect`) closes it too, and a press on the anchor
// (`isOnAnchor`) closes it and is swallowed, so a toggle button closes its popup instead of
// reopening it. Main thread only.
class PopupPanel : public QWidget {
  Q_OBJECT
 public:
  explicit PopupPanel(QWidget* parent = nullptr);

  std::function<void()> onCancel;
  std::function<bool(QPoint global)> isOnAnchor;
  // The card inside the panel, in panel coordinates; presses outside it close the popup.
  QRect cardRect;

  // Hides without telling anyone (the controller's hide sequence).
  void hideQuietly();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace Wendrift
