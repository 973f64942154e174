#pragma once
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include <WendriftKit/Observable.h>

namespace Wendrift {

class PopupHostLayer;

// The in-window popup layer's holder: at most one presentation per window. Each window has its
// own host, owned by the window, with its own PopupHostLayer over the window's content, so a
// presentation shows only in the window it was made for and Escape typed in one window never
// closes another's popup.
//
// Threads: main thread only.
class PopupHost final : public QObject {
  Q_OBJECT
 public:
  struct Presentation {
    QUuid id = QUuid::createUuid();
    // In the layer's coordinates (the window's, top-left origin).
    QRectF anchor;
    double width = 280;
    // Neither catches clicks outside its card nor Escape.
    bool passive = false;
    // Centred near the top of the window over the scrim, instead of at the anchor.
    bool centered = false;
    // The card's content; the layer takes it over while it is shown.
    QPointer<QWidget> content;
    // Called after dismiss() removed this presentation, once its card has faded out.
    std::function<void()> onDismiss;

    bool operator==(const Presentation& other) const {
      return id == other.id && anchor == other.anchor && width == other.width && passive == other.passive &&
             centered == other.centered && content == other.content;
    }
  };

  // The host of `widget`'s window, made (with its layer) on first use; it lives as long as the
  // window.
  static PopupHost& of(QWidget* widget);

  WendriftKit::Observable<std::optional<Presentation>> current;

  // Shows `presentation` in place of the current one.
  void present(Presentation presentation);
  // Removes the current presentation (observers are told even when there was none), then calls
  // its onDismiss when the card has faded out (at once when it does not fade: a hidden window).
  void dismiss();

  PopupHostLayer* layer() const { return m_layer; }
  QWidget* window() const { return m_window; }

 private:
  explicit PopupHost(QWidget* window);
  QWidget* m_window;
  PopupHostLayer* m_layer;
};

}  // namespace Wendrift
