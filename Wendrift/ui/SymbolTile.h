#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace Wendrift {

// A small rounded tile (corner radius 6) filled with `fill`, one symbol of `symbolSize` points
// centred on it. It takes no input. Main thread only.
class SymbolTile : public QWidget {
  Q_OBJECT
 public:
  SymbolTile(QString symbol, QColor color, QColor fill, QSize size, double symbolSize, QWidget* parent = nullptr);
  const QString& symbol() const { return m_symbol; }
  // The symbol's colour, for a tile that follows the theme.
  void setColor(const QColor& color) {
    m_color = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_symbol;
  QColor m_color;
  QColor m_fill;
  double m_symbolSize;
};

// The introduction card over a page: the "info.circle.fill" symbol in the highlight colour and
// the wrapped `text` in `textMuted2`, on the highlight at 7% with a 50% outline, radius 9.
// Follows the theme at the time it is made.
QWidget* makeInfoCard(const QString& text, QWidget* parent);

}  // namespace Wendrift
