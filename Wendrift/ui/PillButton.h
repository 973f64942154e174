#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QPainter;

namespace Wendrift {

// A text button drawn by the forms and their footers: a rounded rectangle with an optional outline
// or vertical gradient fill, the label centred, dimmed to `dimOpacity` while disabled. Its look is
// read again at each paint and theme change, so a look made from the palette follows the theme.
// Main thread only.
class PillButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    QColor text;
    QColor outline;   // invalid: none
    QColor fillTop;   // invalid: no fill
    QColor fillBottom;
    double fontSize = 12.5;
    QFont::Weight weight = QFont::Medium;
    double padding = 13;
    double height = 32;
    double radius = 8;
    double dimOpacity = 1;

    // The same look at the size of a button inside a form's row: 11.5 points, 26 high.
    Look small(double padding) const;
  };

  // The named looks; each reads the current palette.
  // A secondary action: the muted text colour inside an outline.
  static Look outlined();
  // A text alone, such as Cancel or Clear.
  static Look plain(const QColor& text, QFont::Weight weight = QFont::Medium);
  // The primary action of a footer: `text` on a fill from `top` to `bottom`, dimmed while disabled.
  static Look primary(const QColor& top, const QColor& bottom, const QColor& text, double dimOpacity);
  // The primary action in the highlight colour.
  static Look accent();
  // A destructive confirmation: white on the error colour.
  static Look destructive();

  PillButton(const QString& text, std::function<Look()> look, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void restyle();
  Look look() const { return m_look(); }

  // Draws the pill with `look` in `rect` as the button paints itself, with `font` and `text`.
  static void paintPill(QPainter& painter, const QRect& rect, const Look& look, const QFont& font,
                        const QString& text, bool enabled);
  // A button inside a surface that caches its own picture (a card of a long list) leaves its
  // drawing to that surface, which calls paintPill; it stays the widget that takes the focus,
  // the clicks and the accessibility name.
  void setDrawnByParent(bool drawn);
  bool drawnByParent() const { return m_drawnByParent; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::function<Look()> m_look;
  bool m_drawnByParent = false;
  // Shaping the label is the dearest part of a size hint, and layouts ask for it many times; it
  // stays until the text or the font changes.
  mutable QString m_measuredText;
  mutable double m_measuredAdvance = -1;
};

}  // namespace Wendrift
