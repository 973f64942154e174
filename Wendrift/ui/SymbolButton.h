#pragma once
#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace Wendrift {

// A plain button whose face is one kit symbol centred in a fixed box; the whole box is
// clickable. The symbol and its colour are read at every paint through `look`, so the button
// follows its owner's state and the theme. It takes no keyboard focus. Main thread only.
class SymbolButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    QString symbol;
    QColor color;
    QColor background;  // invalid: none
    double backgroundRadius = 0;
    double backgroundInsetX = 0;  // the background stands this far in from the left and right edges
  };
  // `symbolPointSize` is the font size the symbol stands for (not scaled by the font scale).
  SymbolButton(QSize box, double symbolPointSize, std::function<Look()> look, QWidget* parent = nullptr);

  QSize sizeHint() const override { return m_box; }
  // Replaces the look (a run button that turns into a stop button); repaints.
  void setLook(std::function<Look()> look) {
    m_look = std::move(look);
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // What a paint draws, on `painter` (a subclass that draws under it, or keeps the drawing).
  void paintLook(QPainter& painter) const;

 private:
  QSize m_box;
  double m_side;
  std::function<Look()> m_look;
};

}  // namespace Wendrift
