#pragma once
#include <QAbstractButton>

namespace Wendrift {

// A full-width button filled with the highlight colour for `accent` on a rounded rectangle of
// radius 8, its label in ThemeHolder::textOnHighlight at 12.5 × font scale, semibold. Used for
// the one action of the kit's alerts. Main thread only.
class HighlightButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit HighlightButton(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace Wendrift
