#pragma once

#include <QAbstractScrollArea>
#include <QRectF>

#include <functional>
#include <memory>

class QPainter;

namespace Wendrift {

class ClockedSpring;

// What a BoundedScroll scrolls. The content reports its full height at a width and paints only
// the part asked for, so a long content builds nothing for what is out of view.
class BoundedScrollContent {
 public:
  virtual ~BoundedScrollContent() = default;
  // The content's whole height at `width`.
  virtual double measure(double width) = 0;
  // Paints the content rows that meet `visible` (content coordinates, `width` wide).
  virtual void paint(QPainter& painter, const QRectF& visible, double width) = 0;
  // A press at `point` (content coordinates); true when the content took it.
  virtual bool press(const QPointF& point, double width) {
    (void)point;
    (void)width;
    return false;
  }
};

// A vertical scroll container at most `maxHeight` tall: `loadingHeight` with a spinner until its
// content has reported a height above 0, then the smaller of `maxHeight` and that height, reached
// with a spring while it is on screen. Once shown it never hides its content again (later heights
// resize it at once); it scrolls only when the content is taller than it.
class BoundedScroll final : public QAbstractScrollArea {
  Q_OBJECT
 public:
  BoundedScroll(double maxHeight, double loadingHeight, QWidget* parent = nullptr);
  ~BoundedScroll() override;

  void setContent(std::unique_ptr<BoundedScrollContent> content);
  BoundedScrollContent* content() const { return m_content.get(); }
  // Asks the content for its height again (it changed, or the width did).
  void remeasure();
  // A newly reported height of the content.
  void setMeasured(double height);

  double maxHeight() const { return m_maxHeight; }
  double loadingHeight() const { return m_loadingHeight; }
  double measured() const { return m_measured; }
  bool revealed() const { return m_revealed; }
  // The container's own height: loadingHeight until revealed, then min(maxHeight, measured) (on
  // the way there while the reveal's spring moves).
  double boundedHeight() const;
  // How far the reveal has gone from the loading height to the measured one: 0 … 1.
  double revealProgress() const;
  bool scrolls() const { return m_revealed && m_measured > m_maxHeight; }
  double offset() const;
  void setOffset(double offset);
  double maxOffset() const;
  // Scrolls by `delta` pixels (positive scrolls back up); false at that end already.
  bool scrollBy(double delta);

  // Rounds the bottom corners of what it shows, for a panel that closes a rounded card.
  void setBottomCornerRadius(double radius) { m_bottomRadius = radius; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  // The container's height changed: whoever lays it out makes room.
  void heightChanged();
  void offsetChanged(double offset);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void updateRange();

  double m_maxHeight;
  double m_loadingHeight;
  double m_measured = 0;
  bool m_revealed = false;
  ClockedSpring* m_reveal = nullptr;
  double m_measuredWidth = -1;
  double m_bottomRadius = 0;
  std::unique_ptr<BoundedScrollContent> m_content;
};

}  // namespace Wendrift
