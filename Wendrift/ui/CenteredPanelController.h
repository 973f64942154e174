#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace Wendrift {

// The layer a centred popup or modal panel draws in: it covers the whole window, follows its
// resizes, dims it with the palette's `scrim` and takes every click and key of the window while
// open; the window's shortcuts do not act behind it. A click on the scrim or Escape asks to close;
// Tab moves focus only among the layer's own widgets. Main thread only.
class CenteredPanelOverlay : public QWidget {
  Q_OBJECT
 public:
  // `width` > 0: a card that wide, centred, its top at 18 % of the height; else the content at
  // its own size, centred (content that expands both ways fills the window, as the modal
  // scaffold does, and passes clicks outside its card on to the scrim).
  CenteredPanelOverlay(QWidget* window, QWidget* content, double width, std::function<void()> onDismiss);

  QWidget* content() const { return m_content; }
  // The card's (or content's) rectangle in the overlay.
  QRect contentGeometry() const;
  void followParent();
  // Moves focus to the next (or previous) focusable widget of the panel, wrapping around.
  bool focusNextPrevChild(bool next) override;
  // Asked before a click on the scrim closes the panel; false keeps it open (an editor holding
  // edits). Escape is not asked. None: the scrim always closes.
  std::function<bool()> scrimMayDismiss;
  // A radial glow over the scrim, `color()` (read at each paint, so it follows the theme) at the
  // centre fading to clear at `radius`: a layer that warns, as the save failure does.
  void setCentreGlow(std::function<QColor()> color, double radius);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QWidget* m_content;
  QWidget* m_frame;
  double m_width;
  std::function<void()> m_onDismiss;
  std::function<QColor()> m_glow;
  double m_glowRadius = 0;
};

// Shows centred popups and modal panels over a window, one at a time per controller. Opening
// moves focus into the panel and remembers the window's focus widget; closing gives focus back
// to it if it still exists. Each opening calls `onDismiss` at most once. Main thread only.
class CenteredPanelController : public QObject {
  Q_OBJECT
 public:
  explicit CenteredPanelController(QObject* parent = nullptr);
  ~CenteredPanelController() override;

  // A centred popup: `content` (taken over) in a card `width` wide. Nothing without a window.
  void show(QWidget* anchor, std::function<void()> onDismiss, QWidget* content, double width);
  // A modal panel: `content` (taken over) brings its own frame.
  void showModal(QWidget* anchor, std::function<void()> onDismiss, QWidget* content);
  // Removes the panel and restores focus, without telling anyone.
  void teardown();
  // The first call since the opening tears down and calls onDismiss; later calls do nothing.
  void close();
  void followParent();

  bool isOpen() const { return m_overlay != nullptr; }
  bool dismissing() const { return m_dismissing; }
  CenteredPanelOverlay* overlay() const { return m_overlay.data(); }

 private:
  void open(QWidget* anchor, std::function<void()> onDismiss, QWidget* content, double width);
  QPointer<CenteredPanelOverlay> m_overlay;
  QPointer<QWidget> m_parent;
  QPointer<QWidget> m_savedFocus;
  std::function<void()> m_onDismiss;
  bool m_dismissing = false;
};

}  // namespace Wendrift
