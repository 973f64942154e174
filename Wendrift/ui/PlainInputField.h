#pragma once
#include <QLineEdit>

#include <functional>

#include "ui/Binding.h"

namespace Wendrift {

// The text a single-line field keeps of `text`: every line-break code point (U+000A … U+000D,
// U+0085, U+2028, U+2029) and horizontal tab removed, looking at code points, then cut to its
// first `maxLength` characters (grapheme clusters; 0 keeps nothing).
QString cleanedInputText(const QString& text, int maxLength);

// The application's single-line input, drawn without chrome of its own (no frame, background or
// focus ring) so that its owner frames it. It keeps its text to one line and to `maxLength`
// characters as the user types or pastes, never with a message; follows the theme's font scale
// and `textHi`; and reports every edit (`onEdited`) and the character count with the editing
// state (`onCharState`). The binding is the source of truth between edits: sync() shows a text
// changed from outside, but never while the user is editing (the field has focus).
//
// Whether the field masks its text is fixed at construction. Main thread only.
class PlainInputField : public QLineEdit {
  Q_OBJECT
 public:
  struct Options {
    QString placeholder;
    bool isSecure = false;
    int maxLength = 1000;
    bool mono = false;
    std::function<void()> onEdited;
    std::function<void(int count, bool editing)> onCharState;
  };
  PlainInputField(Binding<QString> text, Options options, QWidget* parent = nullptr);

  // Takes new options (all but isSecure) and shows the binding's text unless the user is editing.
  void update(Options options);
  void sync();
  const Options& options() const { return m_options; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void edited(const QString& text);
  void restyle();
  Binding<QString> m_text;
  Options m_options;
  bool m_secure;
};

}  // namespace Wendrift
