#pragma once
#include <QWidget>

#include <functional>

class QLabel;

namespace Wendrift {

// The windows of the kit's hover bubbles: frameless Qt::ToolTip windows shown without taking
// activation. `mouseTransparent` bubbles let every pointer event through (help of disabled
// controls); the others track the pointer and let their text be selected (reveal of truncated
// text). The bubble's label wraps at `maxTextWidth`. Main thread only.
class HoverBubble : public QWidget {
  Q_OBJECT
 public:
  struct Look {
    double textSize = 11;  // × font scale
    QColor textColor;
    double maxTextWidth = 240;
    QMargins padding{8, 5, 8, 5};
    double radius = 3;
    int margin = 12;  // transparent, around the bubble
    bool shadow = true;
    bool selectable = false;
    bool mouseTransparent = true;
  };
  HoverBubble(const QString& text, const QFont& font, Look look);

  // Told when the pointer enters (true) or leaves (false) the bubble.
  std::function<void(bool)> onHoverChange;
  QLabel* label() const { return m_label; }
  const Look& look() const { return m_look; }
  // The bubble without its margin, in the window.
  QRect bubbleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Look m_look;
  int m_margin;
  QLabel* m_label;
};

// Where the pointer is on screen; QCursor::pos() unless a test set another source.
QPoint kitPointerPosition();
void setKitPointerSource(std::function<QPoint()> source);

}  // namespace Wendrift
