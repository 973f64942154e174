#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLayout;
class QLineEdit;
class QPainter;

// The form look shared by the parameter views: one painted button for every plain-style button
// of the panel, cards, modal and palette, the check box, the value chips and the field frame.
// They read only the theme and redraw when it changes. Main thread only.
namespace Wendrift::ParamFormParts {

// What a painted button shows, read at every paint.
struct Look {
  QString symbol;           // none when empty
  double symbolSize = 10;   // points, not scaled
  QString text;             // none when empty
  double fontSize = 11.5;   // × font scale
  QFont::Weight weight = QFont::DemiBold;
  bool mono = false;        // the monospaced editor font (it scales itself)
  QColor foreground;
  QColor fill;              // invalid: none
  QColor stroke;            // invalid: none
  double strokeWidth = 1;
  double radius = 7;
  double padding = 11;      // left and right
  int height = 26;
  double spacing = 5;       // between symbol and text
  bool leading = false;     // content at the leading edge instead of centred
  QString trailingSymbol;   // drawn at the trailing edge (a check mark, a chevron)
  double trailingSize = 8;
  QColor trailingColor;
  QColor shadow;            // invalid: none
  double opacity = 1;
};

class PaintedButton : public QAbstractButton {
  Q_OBJECT
 public:
  PaintedButton(std::function<Look()> look, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  Look look() const { return m_look(); }
  // Re-reads the look (size and paint).
  void restyle();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<Look()> m_look;
};

// The input look: a rounded rectangle filled `inputBg`, stroked `borderInput` at 1, or the
// highlight colour at 1.5 while `open`.
void paintFieldFrame(QPainter& painter, const QRectF& rect, double radius, bool open = false);
// The check box: 16 × 16, radius 4, filled and outlined in the highlight colour when on (with
// the check mark in the on-highlight colour), outlined `textFaint2` when off.
void paintCheckBox(QPainter& painter, const QRectF& box, bool on);

// A field frame around child widgets (FieldFrame): the frame paints behind them.
class FieldFrame : public QWidget {
  Q_OBJECT
 public:
  FieldFrame(double radius, QWidget* parent = nullptr);
  void setErrorOutline(bool error);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double m_radius;
  bool m_error = false;
};

// A wrapping row of value chips (FlowChips), each with a remove button when `onRemove` is set.
class FlowChips : public QWidget {
  Q_OBJECT
 public:
  FlowChips(QStringList values, std::function<void(const QString&)> onRemove = {}, QWidget* parent = nullptr);
  const QStringList& values() const { return m_values; }

 private:
  QStringList m_values;
};

// A switch-style toggle (checkable): the capsule track in the highlight colour while on, the
// white knob at the trailing end; `large` is the modal's 40 × 23, else 32 × 18.
class SwitchToggle : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SwitchToggle(bool large = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_large;
};

// A symbol-only painted button in a fixed box, with its tooltip.
PaintedButton* symbolButton(const QString& symbol, double size, std::function<QColor()> color, QSize box,
                            const QString& tip, QWidget* parent);
QColor withAlpha(QColor color, double alpha);
// Empties `layout` for a rebuild that may run inside one of its widgets' own handlers: each widget
// is hidden at once (out of the layout it would still paint where it stood) and deleted later.
void clearLayoutLater(QLayout* layout);
// A one-line entry without chrome on a host's frame: its font and text colour from the theme.
void styleEntry(QLineEdit* entry, std::function<QFont()> font, std::function<QColor()> color);

// A label's font and colour from the theme, kept through theme changes.
void styleLabel(QWidget* label, double size, QFont::Weight weight, std::function<QColor()> color, bool mono = false);

}  // namespace Wendrift::ParamFormParts
