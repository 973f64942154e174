#pragma once
#include <QColor>
#include <QFont>
#include <QWidget>

#include <optional>
#include <vector>

#include <WendriftKit/Task.h>

namespace Wendrift {

class RevealFullTextModifier;
class SymbolButton;

// A single line of text cut with an ellipsis (head, middle or tail) when it does not fit, whose
// full text shows in the reveal bubble after the pointer rests on it for `revealDelay`. With
// `trailingCopy` it keeps 18 points at its end for a copy button (shown on hover, or always with
// `copyAlwaysVisible`) that puts the full text on the clipboard and shows a check mark in
// `successText` for 1.2 s (kit clock; each click resets on its own timer). Main thread only.
class OverflowText : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QFont font;
    QColor color;
    std::optional<QFont::Weight> weight;
    Qt::TextElideMode truncation = Qt::ElideRight;
    double revealDelay = 0.5;
    bool trailingCopy = false;
    bool copyAlwaysVisible = false;
  };
  OverflowText(const QString& text, Options options, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return m_text; }
  // The text as drawn in the current width.
  QString shownText() const;
  bool copied() const { return m_copied; }
  SymbolButton* copyButton() const { return m_copy; }
  RevealFullTextModifier* reveal() const { return m_reveal; }
  void copyToPasteboard();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QFont lineFont() const;
  double textWidth() const;
  void refreshCopy();
  QString m_text;
  Options m_options;
  RevealFullTextModifier* m_reveal;
  SymbolButton* m_copy = nullptr;
  bool m_hovering = false;
  bool m_copied = false;
  int m_copyGeneration = 0;
  std::vector<WendriftKit::ScopedTask> m_resets;
};

}  // namespace Wendrift
