#pragma once

#include <QAbstractButton>

#include <functional>

namespace Wendrift {

// A plain button a view draws itself: `paint` gets the painter, the button's rect
// and whether it is hovered. Its size is fixed by the caller or by `hint`.
class PaintedButton : public QAbstractButton {
 public:
  using Paint = std::function<void(class QPainter&, const QRectF&, bool hovered)>;
  PaintedButton(QSize hint, Paint paint, QWidget* parent = nullptr);
  QSize sizeHint() const override { return m_hint; }
  void setPaint(Paint paint);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(class QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QSize m_hint;
  Paint m_paint;
  bool m_hovered = false;
};

// The pill of a footer: a text (and an optional symbol before it) on a rounded fill, optionally
// outlined; drawn at half opacity while disabled when `dimWhenDisabled`.
struct FooterPillLook {
  QString symbol;
  QString text;
  QColor textColor;
  QColor fill;
  QColor outline;  // invalid: none
  double padding = 14;
  bool dimWhenDisabled = true;
};
PaintedButton* makeFooterPill(std::function<FooterPillLook()> look, QWidget* parent);
// A plain text button: the text in `font` and the colour `color()` gives.
PaintedButton* makeTextButton(const QString& text, std::function<QFont()> font, std::function<QColor()> color,
                              QWidget* parent);

// A small indeterminate spinner drawn in `color`; it turns only while shown.
class SmallSpinner : public QWidget {
 public:
  explicit SmallSpinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int m_timer = 0;
  int m_step = 0;
};

}  // namespace Wendrift
