#pragma once
#include <QWidget>

namespace Wendrift {

// The chrome every framed text input wears: a rounded rectangle of `radius` filled with the
// palette's `inputBgDark`, outlined at width 1 in the highlight colour for `accent` when
// `focused` (else `borderInput`), and, when focused, a 3-point glow of the highlight colour at
// 0.16. Holds one content widget, laid out to fill it. Follows the theme. Main thread only.
class ThemedInputField : public QWidget {
  Q_OBJECT
 public:
  ThemedInputField(QWidget* content, double radius, bool focused, QWidget* parent = nullptr);

  void setFocused(bool focused);
  bool focused() const { return m_focused; }
  double radius() const { return m_radius; }
  // An extra outline over the chrome (the validated field's error mark); invalid for none.
  void setOverlayOutline(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double m_radius;
  bool m_focused;
  QColor m_overlay;
};

}  // namespace Wendrift
