#pragma once
#include <QPlainTextEdit>

#include <functional>

namespace Wendrift {

// The chat composer's input: plain text that grows line by line up to `maxLines` and then
// scrolls inside, with a limit in UTF-16 code units on everything the user types, pastes, drops
// or commits through an input method. Return sends; Shift+Return breaks the line.
//
// A text set from outside (`setTextFromOutside`) is shown in full even beyond the limit; only the
// user's next edit is limited. Main thread only.
class ComposerTextView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit ComposerTextView(QWidget* parent = nullptr);

  int maxChars = 1000;
  int maxLines = 8;
  // Return (or keypad Enter) without Shift.
  std::function<void()> onSubmit;
  // An insertion of two or more code units was cut, or refused, to keep the limit.
  std::function<void()> onTruncate;
  // The text after each change the user made.
  std::function<void(const QString&)> onTextEdited;
  // The height the view needs, in pixels, when it moves by more than half a pixel.
  std::function<void(double)> onMeasuredHeight;

  void setTextFromOutside(const QString& text);
  double measuredHeight() const { return m_measuredHeight; }
  // The font at the theme's scale and the theme's colours; called on every theme change.
  void applyTheme();

  // The text the limit lets in when `inserted` replaces `replacedLength` code units of the
  // current text: all of it, a prefix of whole characters, or nothing.
  static QString admitted(qsizetype currentLength, qsizetype replacedLength, const QString& inserted, int maxChars);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Inserts `text` over the selection within the limit; tells of a cut as the limit asks.
  void insertLimited(const QString& text);
  void measure();

  bool m_fromOutside = false;
  double m_measuredHeight = 0;
};

}  // namespace Wendrift
