#pragma once
#include <QWidget>

namespace Wendrift {

// A 1-point rule in the palette's `border` at `opacity`, repainted on theme changes and
// transparent to the pointer. Put it in a layout, or pin it along a widget's bottom edge with
// `alongBottom`. Main thread only.
class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent = nullptr, double opacity = 1);
  // A hairline that follows `row`'s bottom edge across its full width.
  static Hairline* alongBottom(QWidget* row, double opacity = 1);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  double m_opacity;
};

}  // namespace Wendrift
