#pragma once
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace Wendrift {

class PopupHost;
class EscCatcher;
class RoundedCard;

// The overlay that draws a window's PopupHost presentation over the window's whole content and
// follows its resizes. Empty and transparent to the pointer while nothing is shown. A
// non-passive presentation takes every click: one outside the card dismisses it, and Escape in
// this window does too; a passive one lets clicks beside its card through. A new presentation
// fades in scaling up from 0.98 (0.12 s, ease-out); the one it replaces, or the last one
// dismissed, fades out the same way from a still image while the window already takes input
// again. Main thread only.
class PopupHostLayer : public QWidget {
  Q_OBJECT
 public:
  PopupHostLayer(PopupHost& host, QWidget* window);

  // The card's rectangle in the layer; empty when nothing is shown.
  QRect cardGeometry() const;
  // Runs `callback` once the card that is fading out has gone, at once when none is fading.
  void afterCardLeft(std::function<void()> callback);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void place();
  void leaveCard(bool animated);
  PopupHost& m_host;
  RoundedCard* m_card = nullptr;
  EscCatcher* m_esc;
  QUuid m_shownID;
  // Rises 0 → 1 as the current card comes in.
  QVariantAnimation m_enter;
  // The scrim's opacity while a centred popup comes or goes.
  double m_scrim = 0;
  QPointer<QWidget> m_leaving;
};

}  // namespace Wendrift
