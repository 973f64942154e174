#pragma once
#include <QObject>
#include <QWidget>

#include <functional>

namespace Wendrift {

class PopupHost;
class RoundedCard;

// Reports Escape key presses typed in one window (whichever widget of it has focus) and swallows
// them, while it is installed; presses in other windows pass. Main thread only.
class EscCatcher : public QObject {
  Q_OBJECT
 public:
  EscCatcher(QWidget* window, std::function<void()> onEsc, QObject* parent = nullptr);
  ~EscCatcher() override;

  std::function<void()> onEsc;
  void setActive(bool active);
  bool active() const { return m_active; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_window;
  bool m_active = false;
};

// The overlay that draws a window's PopupHost presentation over the window's whole content and
// follows its resizes. Empty and transparent to the pointer while nothing is shown. A
// non-passive presentation takes every click: one outside the card dismisses it, and Escape in
// this window does too; a passive one lets clicks beside its card through. Main thread only.
class PopupHostLayer : public QWidget {
  Q_OBJECT
 public:
  PopupHostLayer(PopupHost& host, QWidget* window);

  // The card's rectangle in the layer; empty when nothing is shown.
  QRect cardGeometry() const;
  EscCatcher* escCatcher() const { return m_esc; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void place();
  PopupHost& m_host;
  RoundedCard* m_card = nullptr;
  EscCatcher* m_esc;
};

}  // namespace Wendrift
